#!/usr/bin/env python3
"""Acceptance scenarios for the riddle widgets and the standalone lottery page.

The scenarios are written down here, from what the widgets must do, as pairs
of an event and the records that event must cause. This one file

  * writes them out (`--write`) as qa/scenarios/{riddle,lottery}/NAME.jsonl
    and the expected transcript NAME.expected.jsonl next to each, and
  * (default) runs every scenario through the script runner and compares the
    transcript with the expected one, printing each difference.

Usage:
  qa/check_riddle_lottery.py --write
  qa/check_riddle_lottery.py [--runner build/qa2/hosts/headless/tulva-script] [NAME ...]

Expected transcripts are compared line by line with these allowances, the
same ones the C++ suite in tests/qa/ applies:
  * values inside a request's "form" and "query" compare as text (2 == "2"):
    how a host encodes a form is the host's business;
  * a "cacheDelete" list compares as a set;
  * an expected {"screen":{...}} is a matcher, not a literal, because the
    order of views in the tree and how a line is split into labels is layout:
      "has":      entries that must be on screen;
      "lacks":    entries that must not be;
      "contains": texts that must occur in the screen's entries joined
                  without separator (a number shown after its caption);
      "count":    {"entry": n}: the entry occurs exactly n times.
"""

import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCEN = os.path.join(ROOT, "qa", "scenarios")
API = "http://127.0.0.1:8300/api/"
LOTTERY = "http://127.0.0.1:8300/tulva/draw"
BEACON = "http://127.0.0.1:8300/track/v4/va.gif"
START_MS = 1700000000000

OVERLAY_KEYS = [
    "TULVA_ACTIVE_STREAMER_ID", "TULVA_ACTIVE_USER_LOGIN", "TULVA_ACTIVE_USER_FOLLOWED",
    "TULVA_ACTIVE_USER_NICK_NAME", "TULVA_ACTIVE_USER_AVATAR",
    "TULVA_ACTIVE_USER_PLATFROM_LEVEL", "TULVA_ACTIVE_USER_ROOM_LEVEL",
    "TULVA_ACTIVE_USER_WATCHER_TOKEN"]

RULES = [
    "1.主播开启猜字谜互动后观众即可按配置规则参与互动游戏",
    "2.观众根据主播口播或表演进行猜谜，猜谜观众会在弹幕中特殊标识",
    "3.主播结束互动或猜中人数到达50人时，结束猜字谜互动",
    "4.猜字谜结束后主播可选择开启抽奖，若开启抽奖，将在猜中观众中抽取幸运观众",
    "5.抽奖奖品由主播自行发放",
]


# --- records -----------------------------------------------------------------

def post(path, form):
    return {"request": {"method": "POST", "url": API + path, "form": form}}


def get(url, query):
    return {"request": {"method": "GET", "url": url, "query": query}}


def beacon(tag_id, rs="375x667"):
    return get(BEACON, {"ssid": "", "proj": "100", "ch": "", "vid": "200", "cat": "12",
                        "tid": "", "cid": tag_id, "ptid": tag_id, "pcid": "", "rs": rs})


def cache_delete(keys):
    return {"cacheDelete": list(keys)}


def cache_save(key, value):
    return {"cacheSave": {"key": key, "value": value}}


def action(name, value=None):
    a = {"name": name}
    if value is not None:
        a["value"] = value
    return {"action": a}


def person(name, pic):
    return {"nickname": name, "avatar": "http://img.test/" + pic + ".png"}


def pic(name):
    return "[http://img.test/" + name + ".png]"


# --- scenario builder ----------------------------------------------------------

class Scenario:
    def __init__(self, area, name, about):
        self.area, self.name = area, name
        self.lines = ["// " + about]
        self.expected = []
        self.now = START_MS

    def note(self, text):
        self.lines.append("// " + text)

    def ev(self, event, *records):
        self.lines.append(json.dumps(event, ensure_ascii=False))
        self.expected.append({"step": len(self.lines)})
        self.expected.extend(records)
        return self

    def advance(self, ms, *records):
        self.now += ms
        return self.ev({"advance": ms}, *records)

    def screen(self, has=(), lacks=(), contains=(), count=None):
        m = {}
        if has:
            m["has"] = list(has)
        if lacks:
            m["lacks"] = list(lacks)
        if contains:
            m["contains"] = list(contains)
        if count:
            m["count"] = count
        return self.ev({"dump": "screen"}, {"screen": m})

    # shortcuts
    def host(self, **props):
        return self.ev({"host": props})

    def call(self, name, *args, records=()):
        return self.ev({"call": name, "args": list(args)}, *records)

    def reply(self, url, body=None, records=(), **kw):
        reply_args = {"url": url}
        if body is not None:
            reply_args["body"] = body
        reply_args.update(kw)
        return self.ev({"reply": reply_args}, *records)

    def tap(self, sel, *records):
        return self.ev({"tap": sel}, *records)

    def type(self, hint, text, *records):
        return self.ev({"type": {"hint": hint, "text": text}}, *records)

    def secs(self):
        return str(self.now // 1000)


T = lambda s, nth=0: ({"text": s, "nth": nth} if nth else {"text": s})  # noqa: E731
IMG = lambda s, nth=0: ({"image": s, "nth": nth} if nth else {"image": s})  # noqa: E731

SCENARIOS = []


def scenario(area, name, about):
    s = Scenario(area, name, about)
    SCENARIOS.append(s)
    return s


# --- riddle: watcher widget ---------------------------------------------------

def riddle_tag(tag_id="r1", price=0, count=4, guess=1, ads_tips="会抓老鼠", **extra):
    msg = {"_id": tag_id, "t": 3,
           "ads": {"t": 3, "title": "猜一动物", "participatePrice": price},
           "count": count, "guessCount": guess}
    if ads_tips is not None:
        msg["ads"]["riddleTips"] = ads_tips
    msg.update(extra)
    return msg


def push(kind, msg):
    return {"type": kind, "msg": msg}


def watcher_start(s, token=None):
    s.ev({"open": "overlay"})
    s.call("show", records=[cache_delete(OVERLAY_KEYS),
                            post("v2/get_watcher_info",
                                 {"platformId": "100", "roomId": "200", "uid": "u1"})])
    s.note("no watcher information: the page waits for push messages")
    s.reply("v2/get_watcher_info", {"status": 1})
    if token:
        s.ev({"cache": {"TULVA_ACTIVE_USER_WATCHER_TOKEN": token}})


def create(s, tag_id="r1", form=None, extra_records=(), rs="375x667", **kw):
    form = form or {"_id": tag_id, "uid": "u1"}
    s.call("updateActive", push("hy_CreateStreamerTag", riddle_tag(tag_id, **kw)),
           records=[beacon(tag_id, rs), *extra_records,
                    post("v2/hy_streamer_tag/get_interaction_result", form)])


def guess_request(s, answer, tag_id="r1"):
    return post("v2/hy_streamer_tag/post_participate",
                {"_id": tag_id, "platformId": "100", "roomId": "200", "uid": "u1",
                 "userAnswer": answer})


BOARD = ["[TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL]", "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]",
         "[TULVA_ICON_RIDDLE_ICON]", "[TULVA_ICON_RIDDLE_SHRINK]", "[TULVA_ICON_RIDDLE_HELP]",
         "猜一动物", "提示:(会抓老鼠)", "[TULVA_ICON_RIDDLE_TEXT_ROUND]", "我猜",
         "[TULVA_ICON_RIDDLE_BUTTON_YELLOW]", "查看名单>"]


def hint_shows(s, text, lacks=()):
    """The bubble fades in over 0.1 s: look half-way through its stay."""
    s.advance(500)
    s.screen(has=[text], lacks=lacks)
    s.note("the bubble is gone 1.2 s after it began; the next hint may show")
    s.advance(750)
    s.screen(lacks=[text])


def build_riddle():
    s = scenario("riddle", "watcher_board_and_checks",
                 "A watcher's board, the checks before a guess, and one hint bubble at a time")
    watcher_start(s)
    create(s)
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.screen(has=BOARD + ["免费猜谜"],
             lacks=["回答错误", "恭喜你 猜中啦", "[TULVA_ICON_RIDDLE_CLOSE]"],
             contains=["已猜总数4", "猜对次数1"])
    s.note("empty answer")
    s.tap(T("我猜"))
    s.advance(50)
    s.screen(has=["请填写答案"])
    s.type("请输入您的答案", "猫")
    s.host(user=None)
    s.note("a second hint while the first shows is dropped, not queued")
    s.tap(T("我猜"))
    s.advance(1100)
    s.note("1.15 s: the first bubble is fading out, the second never came")
    s.screen(has=["请填写答案"], lacks=["您未登陆 不能猜谜"])
    s.advance(60)
    s.screen(lacks=["请填写答案", "您未登陆 不能猜谜"])
    s.advance(500)
    s.screen(lacks=["您未登陆 不能猜谜"])
    s.note("no user")
    s.tap(T("我猜"))
    hint_shows(s, "您未登陆 不能猜谜")
    s.note("a user with an empty id is not logged in either")
    s.host(user={"uid": ""})
    s.tap(T("我猜"))
    hint_shows(s, "您未登陆 不能猜谜")
    s.note("the user as JSON text, as a bridge may give it")
    s.host(user='{"uid":"u1"}')
    s.tap(T("我猜"), guess_request(s, "猫"))
    s.note("in flight: the button is disabled, a second tap sends nothing")
    s.tap(T("我猜"))
    s.reply("v2/hy_streamer_tag/post_participate", none=True)
    hint_shows(s, "网络请求失败")
    s.screen(has=["猫", "我猜"], contains=["已猜总数4", "猜对次数1"])
    s.note("the answer field holds at most 15 characters")
    s.type("请输入您的答案", "一二三四五六七八九十一二三四五六七")
    s.screen(has=["一二三四五六七八九十一二三四五"])
    s.tap(T("我猜"), guess_request(s, "一二三四五六七八九十一二三四五"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 1})
    hint_shows(s, "萤币不足")

    s = scenario("riddle", "watcher_guess_replies",
                 "Every reply to a guess: failures as hints, wrong, right, counts and marker")
    watcher_start(s)
    create(s)
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.type("请输入您的答案", "狗")
    cases = [
        ({"text": "<html>busy</html>"}, "网络请求失败"),
        ({"error": {"status": 500}}, "网络请求失败"),
        ({"body": {"status": 0}}, "数据异常请重试"),
        ({"body": {"status": 0, "data": {"count": 30}}}, "数据异常请重试"),
        ({"body": {"status": 7, "msg": "猜谜太火爆了"}}, "猜谜太火爆了"),
        ({"body": {"status": 7}}, "数据异常请重试"),
    ]
    for reply_args, text in cases:
        s.tap(T("我猜"), guess_request(s, "狗"))
        s.ev({"reply": dict(url="v2/hy_streamer_tag/post_participate", **reply_args)})
        hint_shows(s, text)
        s.note("a failed guess changes no count")
        s.screen(has=["我猜", "狗"], contains=["已猜总数4", "猜对次数1"])
    s.note("wrong with count 0: one more guess; the label shows and rises away in 0.3 s")
    s.tap(T("我猜"), guess_request(s, "狗"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 1, "count": 0}})
    s.screen(has=["回答错误"], contains=["已猜总数5", "猜对次数1"])
    s.advance(100)
    s.note("a second wrong answer while the first animation runs adds none")
    s.tap(T("我猜"), guess_request(s, "狗"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 0}})
    s.screen(has=["回答错误"], contains=["已猜总数6"])
    s.advance(220)
    s.screen(lacks=["回答错误"], has=["我猜", "狗"])
    s.note("wrong with a count: the service's count")
    s.tap(T("我猜"), guess_request(s, "狗"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 1, "count": 9}})
    s.advance(400)
    s.screen(contains=["已猜总数9", "猜对次数1"], lacks=["回答错误"])
    s.note("right with guessCount 0 and no count: both grow by one; the marker is written")
    s.type("请输入您的答案", "猫")
    s.tap(T("我猜"), guess_request(s, "猫"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 2, "guessCount": 0}},
            records=[cache_save("huyu_riddle_r1_u1", s.secs())])
    s.screen(has=["恭喜你 猜中啦", "[TULVA_GIF_RIDDLE_RIGHT]", "查看名单>"],
             lacks=["我猜", "[TULVA_ICON_RIDDLE_TEXT_ROUND]", "回答错误"],
             contains=["已猜总数10", "猜对次数2"])

    s = scenario("riddle", "watcher_price_token_right",
                 "A priced riddle, the watcher token in the result request, a right guess with counts")
    watcher_start(s, token="wt-9")
    create(s, price=5, count=12, guess=3, form={"_id": "r1", "watcher_token": "wt-9"})
    s.note("the price line may be one label of spans: compare its joined text")
    s.screen(lacks=["免费猜谜"], contains=["参与消耗5萤币"])
    s.type("请输入您的答案", "猫")
    s.tap(T("我猜"), guess_request(s, "猫"))
    s.advance(2000)
    s.reply("v2/hy_streamer_tag/post_participate",
            {"status": 0, "data": {"guessStatus": 2, "guessCount": 7, "count": 20}},
            records=[cache_save("huyu_riddle_r1_u1", s.secs())])
    s.screen(has=["恭喜你 猜中啦"], lacks=["我猜"], contains=["已猜总数20", "猜对次数7"])
    s.note("a late result reply with guessStatus 2 changes nothing more")
    s.reply("v2/hy_streamer_tag/get_interaction_result",
            {"status": 0, "data": {"guessStatus": 2, "count": 21, "guessCount": 8}})
    s.screen(has=["恭喜你 猜中啦"], count={"恭喜你 猜中啦": 1}, contains=["已猜总数21", "猜对次数8"])

    s = scenario("riddle", "watcher_marker_at_show",
                 "Markers at show: a fresh one means guessed right, expired ones are swept")
    watcher_start(s)
    s.ev({"cache": {"huyu_riddle_r1_u1": "1699999000", "huyu_riddle_old_u1": "1699913599",
                    "huyu_riddle_edge_u1": "1699913600"}})
    s.note("86401 s old goes, 86400 s old stays")
    create(s, extra_records=[cache_delete(["huyu_riddle_old_u1"])])
    s.screen(has=["恭喜你 猜中啦", "[TULVA_GIF_RIDDLE_RIGHT]"], lacks=["我猜"])
    s.note("a marker of another watcher does not count; the service's guessStatus 2 does")
    s.ev({"cache": {"huyu_riddle_r2_u2": "1699999000"}})
    create(s, "r2")
    s.screen(has=["我猜"], lacks=["恭喜你 猜中啦"])
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.reply("v2/hy_streamer_tag/get_interaction_result",
            {"status": 0, "data": {"guessStatus": 2}})
    s.screen(has=["恭喜你 猜中啦"], lacks=["我猜"])
    s.note("without the prefix read nothing is swept")
    s.host(prefixRead=False)
    s.ev({"cache": {"huyu_riddle_r3_u1": "1600000000"}})
    create(s, "r3")
    s.note("an expired marker that was not swept still counts as a marker")
    s.screen(has=["恭喜你 猜中啦"])

    s = scenario("riddle", "watcher_rules_list_updates",
                 "Rules view, the winners list from 查看名单>, and live updates keeping the list")
    watcher_start(s)
    create(s, guess=5)
    s.note("the show's result request is unanswered: opening the list sends no second one")
    s.tap(T("查看名单>"))
    s.screen(has=["猜中观众", "[TULVA_ICON_RIDDLE_PERSON]", "0", "[TULVA_ICON_RIDDLE_NO_USER_HINT]"])
    s.reply("v2/hy_streamer_tag/get_interaction_result",
            {"status": 0, "data": {"count": 6, "guessCount": 5,
                                   "guessUserList": [person("阿猫", "a"), person("阿狗", "b")]}})
    s.screen(has=["猜中观众", "2", "1.", "2.", "阿猫", "阿狗", pic("a"), pic("b")],
             lacks=["[TULVA_ICON_RIDDLE_NO_USER_HINT]"], contains=["已猜总数6", "猜对次数5"])
    s.note("closing the list while the riddle runs leaves the board")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(has=BOARD, lacks=["猜中观众", "阿猫"])
    s.note("an update without guessUserList keeps the list")
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 9, "guessCount": 6}))
    s.screen(contains=["已猜总数9", "猜对次数6"], lacks=["猜中观众"])
    s.tap(T("查看名单>"), post("v2/hy_streamer_tag/get_interaction_result", {"_id": "r1", "uid": "u1"}))
    s.screen(has=["猜中观众", "阿猫", "阿狗"])
    s.note("a failed result request keeps what the widget has")
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 3})
    s.screen(has=["猜中观众", "阿猫", "阿狗"], contains=["已猜总数9"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.note("an update with a list replaces it")
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 10, "guessCount": 7,
                                                   "guessUserList": [person("小鸟", "c")]}))
    s.tap(T("查看名单>"), post("v2/hy_streamer_tag/get_interaction_result", {"_id": "r1", "uid": "u1"}))
    s.screen(has=["小鸟", "1"], lacks=["阿猫", "阿狗"])
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {"count": 11}})
    s.screen(has=["小鸟"], contains=["已猜总数11", "猜对次数7"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.note("rules view")
    s.tap(IMG("TULVA_ICON_RIDDLE_HELP"))
    s.screen(has=["互动说明", "[TULVA_ICON_RIDDLE_BACK]"] + RULES,
             lacks=["我猜", "查看名单>", "[TULVA_ICON_RIDDLE_SHRINK]", "[TULVA_ICON_RIDDLE_HELP]"])
    s.tap(IMG("TULVA_ICON_RIDDLE_BACK"))
    s.screen(has=BOARD, lacks=["互动说明", "[TULVA_ICON_RIDDLE_BACK]"] + RULES)

    s = scenario("riddle", "watcher_end_without_lottery",
                 "The end state, closing the list, the final end without a lottery")
    watcher_start(s)
    create(s)
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 8, "guessCount": 1,
                                                   "riddleStatus": 2,
                                                   "guessUserList": [person("阿猫", "a")]}))
    s.screen(has=["猜中观众", "阿猫", "[TULVA_ICON_RIDDLE_CLOSE]"],
             lacks=["[TULVA_ICON_RIDDLE_SHRINK]"], contains=["已猜总数8", "猜对次数1"])
    s.note("closing the list after the end hides everything of the riddle")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(lacks=["猜中观众", "阿猫", "我猜", "[TULVA_ICON_RIDDLE_ICON]", "查看名单>",
                    "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]"])
    s.note("turning to landscape and back does not bring the hot-spot icon back")
    s.call("updateLayout", True, False, 667, 375)
    s.screen(lacks=["[TULVA_ICON_RIDDLE_ICON]", "我猜"])
    s.call("updateLayout", True, True, 375, 667)
    s.screen(lacks=["[TULVA_ICON_RIDDLE_ICON]", "我猜"])
    s.note("the final end without a lottery, list closed: destroyed at once")
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r1", "t": 3}))
    s.note("destroyed means the dispatcher forgot it: the same tag can be shown afresh")
    create(s)
    s.screen(has=BOARD)

    s = scenario("riddle", "watcher_end_list_open",
                 "The final end without a lottery while the list is open waits for the list")
    watcher_start(s)
    create(s)
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.note("list opened by the watcher, then the end reloads it with the record's list")
    s.tap(T("查看名单>"), post("v2/hy_streamer_tag/get_interaction_result", {"_id": "r1", "uid": "u1"}))
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 8, "guessCount": 2,
                                                   "riddleStatus": 2,
                                                   "guessUserList": [person("阿猫", "a"), person("阿狗", "b")]}))
    s.screen(has=["猜中观众", "阿猫", "阿狗", "2"], count={"猜中观众": 1})
    s.note("an empty prize means no lottery")
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r1", "t": 3, "rewardsTitle": "",
                                                         "winner": [person("阿猫", "a")]}))
    s.screen(has=["猜中观众", "阿猫"], lacks=["幸运观众"])
    s.advance(5000)
    s.screen(has=["猜中观众"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(lacks=["猜中观众", "我猜", "[TULVA_ICON_RIDDLE_ICON]"])
    s.note("late replies of a destroyed widget change nothing")
    s.reply("v2/hy_streamer_tag/get_interaction_result",
            {"status": 0, "data": {"guessUserList": [person("阿狗", "b")]}})
    s.screen(lacks=["猜中观众", "阿狗", "我猜"])
    create(s)
    s.screen(has=BOARD)
    s.note("a prize without a winner list is no lottery either; the list is closed: destroyed")
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r1", "t": 3, "rewardsTitle": "玩偶"}))
    s.screen(lacks=["我猜", "奖品 玩偶", "[TULVA_GIF_RIDDLE_APPEAR]"])

    s = scenario("riddle", "watcher_lottery_drawing",
                 "The final end with a lottery: the drawing 1 s + 2 s, the lucky watchers, close")
    watcher_start(s)
    create(s)
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.type("请输入您的答案", "猫")
    s.tap(T("我猜"), guess_request(s, "猫"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 2, "guessCount": 2, "count": 5}},
            records=[cache_save("huyu_riddle_r1_u1", s.secs())])
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 5, "guessCount": 2,
                                                   "riddleStatus": 2,
                                                   "guessUserList": [person("阿猫", "a"), person("阿狗", "b")]}))
    s.screen(has=["猜中观众", "恭喜你 猜中啦"])
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r1", "t": 3, "rewardsTitle": "玩偶",
                                                         "winner": [person("阿猫", "a")]}))
    s.screen(has=["[TULVA_GIF_RIDDLE_APPEAR]", "奖品 玩偶", "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]"],
             lacks=["猜中观众", "恭喜你 猜中啦", "[TULVA_GIF_RIDDLE_RIGHT]", "查看名单>", "我猜",
                    "[TULVA_GIF_RIDDLE_LAST]"])
    s.advance(999)
    s.screen(has=["[TULVA_GIF_RIDDLE_APPEAR]"], lacks=["[TULVA_GIF_RIDDLE_LAST]"])
    s.advance(1)
    s.screen(has=["[TULVA_GIF_RIDDLE_LAST]", "奖品 玩偶"], lacks=["[TULVA_GIF_RIDDLE_APPEAR]"])
    s.advance(1999)
    s.screen(lacks=["幸运观众"])
    s.advance(1)
    s.screen(has=["幸运观众", "阿猫", pic("a"), "1", "1.", "奖品 玩偶"],
             lacks=["阿狗", "猜中观众", "[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]"])
    s.note("closing the list of lucky watchers destroys the whole widget")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(lacks=["幸运观众", "奖品 玩偶", "[TULVA_GIF_RIDDLE_LAST]", "[TULVA_ICON_RIDDLE_ICON]",
                    "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]"])
    s.note("shown afresh; this watcher's marker from the right guess still puts it in the success view")
    create(s)
    s.screen(has=["恭喜你 猜中啦", "查看名单>", "[TULVA_ICON_RIDDLE_SHRINK]"], lacks=["我猜", "奖品 玩偶"])

    s = scenario("riddle", "watcher_landscape",
                 "Landscape: collapsed at show, reopen turns to portrait, end and drawing behind the icon")
    s.host(portrait=False, screen=[667, 375])
    watcher_start(s)
    create(s, rs="667x375")
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["我猜", "猜一动物"], count={"[TULVA_ICON_RIDDLE_ICON]": 1})
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"), action("turnPortrait"))
    s.screen(has=["我猜", "猜一动物"])
    s.host(portrait=True, screen=[375, 667])
    s.call("updateLayout", True, True, 375, 667)
    s.screen(has=BOARD)
    s.note("collapse and reopen in portrait: no turn")
    s.tap(IMG("TULVA_ICON_RIDDLE_SHRINK"))
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["我猜"])
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"))
    s.screen(has=BOARD)
    s.note("back to landscape: board hidden, icon shown")
    s.host(portrait=False, screen=[667, 375])
    s.call("updateLayout", True, False, 667, 375)
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["我猜"])
    s.note("the end in landscape keeps the list hidden until the board comes back")
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 5, "guessCount": 1,
                                                   "riddleStatus": 2,
                                                   "guessUserList": [person("阿猫", "a")]}))
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["猜中观众", "阿猫", "我猜"])
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"), action("turnPortrait"))
    s.screen(has=["猜中观众", "阿猫"])
    s.note("the host turned the screen")
    s.host(portrait=True, screen=[375, 667])
    s.call("updateLayout", True, True, 375, 667)
    s.screen(has=["猜中观众", "阿猫"])
    s.note("landscape again, then the lottery: icon shown, list of lucky watchers hidden")
    s.host(portrait=False, screen=[667, 375])
    s.call("updateLayout", True, False, 667, 375)
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r1", "t": 3, "rewardsTitle": "玩偶",
                                                         "winner": [person("阿猫", "a")]}))
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["猜中观众"])
    s.advance(3000)
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["幸运观众", "猜中观众"])
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"), action("turnPortrait"))
    s.screen(has=["幸运观众", "阿猫", "奖品 玩偶"])

    s = scenario("riddle", "watcher_keyboard_android",
                 "Android: a tap on the answer field sends the focus notice; guessing works as on iOS")
    s.host(os="android")
    watcher_start(s)
    create(s)
    s.tap({"tag": "riddle_user_input"}, action("focus", "riddle_user_input"))
    s.note("the tap began editing; typing goes on with it and ends it: no second notice")
    s.ev({"type": {"tag": "riddle_user_input", "text": "狗"}})
    s.note("editing anew, as a tap would begin it, sends the notice again")
    s.ev({"type": {"tag": "riddle_user_input", "text": "猫"}}, action("focus", "riddle_user_input"))
    s.screen(has=["猫", "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]"])
    s.tap(T("我猜"), guess_request(s, "猫"))
    s.screen(has=["猫"])

    s = scenario("riddle", "watcher_edges",
                 "Bubble and label timing, late replies after a switch, show in the end state, drawing cut short")
    watcher_start(s)
    create(s, ads_tips=None)
    s.reply("v2/hy_streamer_tag/get_interaction_result", {"status": 0, "data": {}})
    s.note("no tip: no tip line")
    s.screen(has=["猜一动物"], lacks=["提示:()", "提示:(null)", "提示:(nil)"])
    s.note("the bubble fades in from nothing: invisible at its start, there 50 ms later")
    s.tap(T("我猜"))
    s.screen(lacks=["请填写答案"])
    s.advance(50)
    s.screen(has=["请填写答案"])
    s.advance(1145)
    s.screen(has=["请填写答案"])
    s.advance(5)
    s.screen(lacks=["请填写答案"])
    s.note("the wrong-answer label is put back: a later wrong answer shows it again")
    s.type("请输入您的答案", "狗")
    s.tap(T("我猜"), guess_request(s, "狗"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 1}})
    s.advance(299)
    s.screen(has=["回答错误"])
    s.advance(1)
    s.screen(lacks=["回答错误"])
    s.advance(200)
    s.tap(T("我猜"), guess_request(s, "狗"))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 1}})
    s.advance(150)
    s.screen(has=["回答错误"], contains=["已猜总数6"])
    s.advance(500)
    s.note("a guess in flight when another riddle replaces this one: its reply shows nothing")
    s.tap(T("我猜"), guess_request(s, "狗"))
    create(s, "r2", count=0, guess=0)
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 1})
    s.advance(500)
    s.screen(lacks=["萤币不足", "回答错误", "狗"], has=["我猜"], contains=["已猜总数0", "猜对次数0"])
    s.note("a record that arrives ended opens the list of right guessers at once")
    create(s, "r3", riddleStatus=2, guessUserList=[person("阿猫", "a")])
    s.screen(has=["猜中观众", "阿猫", "[TULVA_ICON_RIDDLE_CLOSE]"], count={"猜中观众": 1})
    s.note("closed list after the end, then the lottery: the drawing shows the board again")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(lacks=["猜中观众", "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]"])
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r3", "t": 3, "rewardsTitle": "玩偶",
                                                         "winner": [person("阿猫", "a")]}))
    s.screen(has=["[TULVA_GIF_RIDDLE_APPEAR]", "奖品 玩偶", "[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]"])
    s.note("another riddle replaces it mid-drawing: the old timers open no list")
    s.advance(1500)
    create(s, "r4")
    s.advance(3000)
    s.screen(has=["我猜"], lacks=["幸运观众", "奖品 玩偶", "[TULVA_GIF_RIDDLE_LAST]", "[TULVA_GIF_RIDDLE_APPEAR]"])
    s.note("a record with guessStatus 2 shows the success view at show")
    create(s, "r5", guessStatus=2)
    s.screen(has=["恭喜你 猜中啦"], lacks=["我猜"])
    s.note("messages when no riddle is shown are ignored")
    s.call("onDestroy")
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r5", "t": 3, "count": 3, "riddleStatus": 2}))
    s.call("updateActive", push("hy_RemoveStreamerTag", {"_id": "r5", "t": 3, "rewardsTitle": "玩偶",
                                                         "winner": [person("阿猫", "a")]}))
    s.advance(4000)
    s.screen(lacks=["猜中观众", "幸运观众", "奖品 玩偶", "我猜"])


    s = scenario("riddle", "watcher_identity_and_half_screen",
                 "A numeric user id, an empty watcher token, and the floating board of a half-screen player")
    s.host(user={"uid": 42}, fullScreen=False)
    s.ev({"open": "overlay"})
    s.call("show", records=[cache_delete(OVERLAY_KEYS),
                            post("v2/get_watcher_info", {"platformId": "100", "roomId": "200", "uid": "42"})])
    s.reply("v2/get_watcher_info", {"status": 1})
    s.ev({"cache": {"TULVA_ACTIVE_USER_WATCHER_TOKEN": ""}})
    create(s, form={"_id": "r1", "uid": "42"})
    s.note("the floating layout: the card without the bottom band's picture")
    s.screen(has=["[TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL]", "我猜"],
             lacks=["[TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL]"])
    s.tap(T("查看名单>"))
    s.screen(has=["猜中观众"], lacks=["[TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL]"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.type("请输入您的答案", "猫")
    s.tap(T("我猜"), post("v2/hy_streamer_tag/post_participate",
                        {"_id": "r1", "platformId": "100", "roomId": "200", "uid": "42", "userAnswer": "猫"}))
    s.reply("v2/hy_streamer_tag/post_participate", {"status": 0, "data": {"guessStatus": 2}},
            records=[cache_save("huyu_riddle_r1_42", s.secs())])
    s.note("full screen again: the bottom band")
    s.host(fullScreen=True)
    s.call("updateLayout", True, True, 375, 667)
    s.screen(has=["[TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL]", "恭喜你 猜中啦"])


    s = scenario("riddle", "watcher_landscape_ended_at_show",
                 "A record that arrives ended in landscape keeps the list behind the hot-spot icon; no price")
    s.host(portrait=False, screen=[667, 375])
    watcher_start(s)
    s.call("updateActive", push("hy_CreateStreamerTag",
                                {"_id": "r1", "t": 3, "ads": {"t": 3, "title": "猜一动物"},
                                 "riddleStatus": 2, "guessUserList": [person("阿猫", "a")]}),
           records=[beacon("r1", "667x375"),
                    post("v2/hy_streamer_tag/get_interaction_result", {"_id": "r1", "uid": "u1"})])
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["猜中观众", "阿猫", "猜一动物"],
             count={"[TULVA_ICON_RIDDLE_ICON]": 1})
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"), action("turnPortrait"))
    s.note("no price in the record: free")
    s.screen(has=["猜中观众", "阿猫", "猜一动物", "免费猜谜", "[TULVA_ICON_RIDDLE_CLOSE]"])


    s = scenario("riddle", "watcher_keyboard_ios",
                 "iOS: while the answer is edited a layer over the widget ends the editing on a tap")
    watcher_start(s)
    create(s)
    s.ev({"type": {"hint": "请输入您的答案", "text": "猫"}})
    s.note("a tap on the field begins editing; no focus notice on iOS")
    s.tap({"tag": "riddle_user_input"})
    s.note("the first tap on 我猜 lands on the layer: editing ends, nothing is sent")
    s.tap(T("我猜"), action("hideKeyboard"))
    s.tap(T("我猜"), guess_request(s, "猫"))
    s.screen(has=["猫"])



# --- riddle: control panel and settings panel ----------------------------------

def anchor_tag(tag_id="a1", **extra):
    tag = {"_id": tag_id, "t": 3,
           "ads": {"t": 3, "title": "猜一水果", "riddleTips": "黄色弯弯", "riddleAnswer": "香蕉"}}
    tag.update(extra)
    return tag


def poll(tag_id="a1", token="tok-1"):
    return post("streamer/hy_tag/get_specific_participant", {"streamer_token": token, "_id": tag_id})


def anchor_start(s, tag=None, token="tok-1", as_text=False):
    if token:
        s.ev({"cache": {"TULVA_CONFIG_STREAMER_TOKEN": token}})
    s.ev({"open": "overlay"})
    tag = tag or anchor_tag()
    arg = json.dumps(tag, ensure_ascii=False) if as_text else tag
    recs = [cache_delete(OVERLAY_KEYS)]
    if token:
        recs.append(poll(tag["_id"], token))
    s.call("show", arg, records=recs)


ANCHOR_BOARD = ["[TULVA_ICON_RIDDLE_BACKGROUND_SMALL]", "[TULVA_ICON_RIDDLE_ICON]",
                "[TULVA_ICON_RIDDLE_SHRINK]", "猜一水果", "提示:(黄色弯弯)", "猜中名单",
                "[TULVA_ICON_RIDDLE_BUTTON_WHITE]", "结束互动", "[TULVA_ICON_RIDDLE_BUTTON_YELLOW]"]

THREE = [person("阿猫", "a"), person("阿狗", "b"), person("小鸟", "c")]


def end_by_poll(s, guess=3, users=THREE):
    s.reply("streamer/hy_tag/get_specific_participant",
            {"status": 0, "data": {"count": 9, "guessCount": guess, "riddleStatus": 2,
                                   "guessUserList": users}})


def reward(title, count, tag_id="a1"):
    return post("streamer/hy_tag/set_specific_reward",
                {"streamer_token": "tok-1", "_id": tag_id, "title": title, "count": count})


def fill_and_draw(s, prize, number, records=()):
    s.type("输入奖品名称", prize)
    s.type("输入抽奖人数", number)
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"), *records)


def build_anchor():
    s = scenario("riddle", "anchor_poll_and_list",
                 "The control panel: answer, poll at once and every 10 s, 猜中名单 and its tap guard")
    anchor_start(s)
    s.screen(has=ANCHOR_BOARD, contains=["谜底:香蕉", "已猜总数0", "猜对次数0"],
             lacks=["开奖", "猜谜已结束", "[TULVA_ICON_RIDDLE_CLOSE]"])
    s.advance(9999)
    s.advance(1, poll())
    s.advance(10000, poll())
    s.reply("streamer/hy_tag/get_specific_participant",
            {"status": 0, "data": {"count": 4, "guessCount": 3,
                                   "guessUserList": [person("阿猫", "a"), person("阿狗", "b")]}})
    s.screen(contains=["已猜总数4", "猜对次数3"])
    s.note("a failed poll: the board stays, the timer goes on")
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 2})
    s.reply("streamer/hy_tag/get_specific_participant", text="not json")
    s.screen(contains=["已猜总数4", "猜对次数3"], has=["结束互动"])
    s.advance(10000, poll())
    s.tap(T("猜中名单"))
    s.screen(has=["猜中观众", "[TULVA_ICON_RIDDLE_BACKGROUND_LARGE]", "阿猫", "阿狗", "2", "1.", "2."])
    s.note("closing the list without a lottery only closes the list")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(has=ANCHOR_BOARD, lacks=["猜中观众", "阿猫"])
    s.note("a tap within 0.5 s of the last one is ignored")
    s.tap(T("猜中名单"))
    s.screen(lacks=["猜中观众"])
    s.advance(500)
    s.tap(T("猜中名单"))
    s.screen(has=["猜中观众", "阿猫"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.note("collapse and reopen")
    s.tap(IMG("TULVA_ICON_RIDDLE_SHRINK"))
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["结束互动", "猜一水果"])
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"))
    s.screen(has=ANCHOR_BOARD)
    s.advance(9500, poll())
    s.note("the panel stays open in landscape")
    s.call("updateLayout", True, False, 667, 375)
    s.screen(has=ANCHOR_BOARD)

    s = scenario("riddle", "anchor_end_command",
                 "结束互动: disabled while sent, end state, one poll, draw button by guessCount, close")
    anchor_start(s, as_text=True)
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 0, "data": {"count": 2, "guessCount": 0}})
    s.tap(T("结束互动"), post("streamer/hy_tag/modify_specific",
                          {"streamer_token": "tok-1", "_id": "a1", "tagStatus": 2}))
    s.tap(T("结束互动"))
    s.advance(10000, poll())
    s.reply("streamer/hy_tag/modify_specific", {"status": 0}, records=[poll()])
    s.screen(has=["开奖", "猜谜已结束", "[TULVA_ICON_RIDDLE_BUTTON_GREY]", "[TULVA_ICON_RIDDLE_CLOSE]",
                  "猜中名单"],
             lacks=["结束互动", "[TULVA_ICON_RIDDLE_SHRINK]"])
    s.note("grey: 开奖 does nothing")
    s.tap(T("开奖"))
    s.screen(lacks=["抽奖设置"])
    s.note("no more polling")
    s.advance(30000)
    s.note("the older poll still says 0; the end's poll brings 2: yellow and usable")
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 0, "data": {"count": 2, "guessCount": 0}})
    s.screen(has=["[TULVA_ICON_RIDDLE_BUTTON_GREY]"])
    s.reply("streamer/hy_tag/get_specific_participant",
            {"status": 0, "data": {"count": 3, "guessCount": 2, "riddleStatus": 2}})
    s.screen(has=["[TULVA_ICON_RIDDLE_BUTTON_YELLOW]", "开奖"], lacks=["[TULVA_ICON_RIDDLE_BUTTON_GREY]"],
             contains=["猜对次数2"])
    s.tap(T("开奖"))
    s.screen(has=["抽奖设置", "在猜中用户中抽奖", "[TULVA_ICON_RIDDLE_TEXT_LARGE]",
                  "[TULVA_ICON_RIDDLE_TEXT_SMALL]", "[TULVA_ICON_RIDDLE_DRAW]"])
    s.note("closing the settings panel shows the ended board again")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(has=["开奖", "猜谜已结束"], lacks=["抽奖设置"])
    s.note("the close icon sends the close request and removes the panel without waiting")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1),
          post("streamer/hy_tag/delete_specific", {"streamer_token": "tok-1", "_id": "a1"}))
    s.screen(lacks=["开奖", "猜谜已结束", "猜一水果", "[TULVA_ICON_RIDDLE_ICON]"])
    s.note("the close request's reply is not read: the runner cannot answer a request nobody waits for")
    s.advance(20000)

    s = scenario("riddle", "anchor_service_end_and_failures",
                 "The service ends the riddle through a poll; a failed end command; no token")
    anchor_start(s)
    s.tap(T("结束互动"), post("streamer/hy_tag/modify_specific",
                          {"streamer_token": "tok-1", "_id": "a1", "tagStatus": 2}))
    s.reply("streamer/hy_tag/modify_specific", {"status": 4})
    s.note("a failed end command leaves the running board and the polling")
    s.screen(has=["结束互动"], lacks=["开奖", "猜谜已结束"])
    s.advance(10000, poll())
    end_by_poll(s, guess=0, users=[])
    s.screen(has=["开奖", "猜谜已结束", "[TULVA_ICON_RIDDLE_BUTTON_GREY]"], lacks=["结束互动"])
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 0, "data": {"guessCount": 0}})
    s.advance(40000)
    s.note("no streamer token: nothing is sent, 结束互动 stays disabled")
    s.ev({"cache": {"TULVA_CONFIG_STREAMER_TOKEN": None}})
    s.ev({"open": "overlay"})
    s.call("show", anchor_tag("a2"), records=[cache_delete(OVERLAY_KEYS)])
    s.advance(20000)
    s.tap(T("结束互动"))
    s.screen(has=["结束互动"], lacks=["开奖"], contains=["已猜总数0", "猜对次数0"])

    s = scenario("riddle", "anchor_settings_checks",
                 "The lottery settings panel: checks in order, the bound, lengths, reopen empty")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("开奖"))
    s.screen(has=["抽奖设置", "在猜中用户中抽奖"])
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    hint_shows(s, "请填写奖品名称")
    s.type("输入奖品名称", "一二三四五六七八九十十一")
    s.screen(has=["一二三四五六七八九十"], lacks=["一二三四五六七八九十十一"])
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    hint_shows(s, "请填写抽奖人数")
    s.type("输入抽奖人数", "0")
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    hint_shows(s, "抽奖人数不能为0")
    s.type("输入抽奖人数", "00")
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    hint_shows(s, "抽奖人数不能为0")
    s.note("a prize and a number: the checks pass in order, prize first")
    s.type("输入奖品名称", "")
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    hint_shows(s, "请填写奖品名称")
    s.note("three right guessers: 12 becomes 3 when editing ends; at most 2 characters")
    s.type("输入抽奖人数", "123")
    s.screen(has=["3"], lacks=["123", "12"])
    s.note("closing and reopening shows empty fields")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.tap(T("开奖"))
    s.screen(has=["抽奖设置"], lacks=["一二三四五六七八九十"])
    fill_and_draw(s, "玩偶", "12", records=[reward("玩偶", 3)])
    s.screen(lacks=["抽奖设置"])

    s = scenario("riddle", "anchor_draw_reply_early",
                 "startDraw with the reward reply before the 3-s animation; the switch; close")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("开奖"))
    fill_and_draw(s, "玩偶", "2", records=[reward("玩偶", 2)])
    s.screen(has=["[TULVA_ICON_RIDDLE_BACKGROUND_LARGE]", "[TULVA_GIF_RIDDLE_APPEAR]"],
             lacks=["抽奖设置", "开奖", "[TULVA_ICON_RIDDLE_CLOSE]", "猜一水果",
                    "[TULVA_ICON_RIDDLE_BACKGROUND_SMALL]"])
    s.advance(500)
    s.reply("streamer/hy_tag/set_specific_reward",
            {"status": 0, "data": [person("阿狗", "b"), person("小鸟", "c")]})
    s.screen(lacks=["幸运观众"], has=["[TULVA_GIF_RIDDLE_APPEAR]"])
    s.advance(499)
    s.screen(has=["[TULVA_GIF_RIDDLE_APPEAR]"])
    s.advance(1)
    s.screen(has=["[TULVA_GIF_RIDDLE_LAST]"], lacks=["[TULVA_GIF_RIDDLE_APPEAR]"])
    s.advance(1999)
    s.screen(lacks=["幸运观众"])
    s.advance(1)
    s.screen(has=["幸运观众", "猜中观众", "阿狗", "小鸟", "2", "[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]",
                  "[TULVA_ICON_RIDDLE_BUTTON_YELLOW_SMALL]"],
             lacks=["阿猫"], count={"[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]": 1, "幸运观众": 2})
    s.note("switch to the right guessers")
    s.tap(T("猜中观众"))
    s.screen(has=["猜中观众", "阿猫", "阿狗", "小鸟", "3"], count={"猜中观众": 2, "幸运观众": 1})
    s.tap(T("猜中观众", -1))
    s.screen(has=["阿猫", "3"], count={"猜中观众": 2})
    s.tap(T("幸运观众"))
    s.screen(has=["阿狗", "2"], lacks=["阿猫"], count={"幸运观众": 2})
    s.note("closing the lucky watchers closes the panel, with no close request")
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(lacks=["幸运观众", "猜一水果", "[TULVA_ICON_RIDDLE_BACKGROUND_LARGE]",
                    "[TULVA_ICON_RIDDLE_ICON]", "[TULVA_GIF_RIDDLE_LAST]"])
    s.advance(20000)

    s = scenario("riddle", "anchor_draw_reply_late",
                 "startDraw with the reward reply after the animation: the list opens at once")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("开奖"))
    fill_and_draw(s, "耳机", "1", records=[reward("耳机", 1)])
    s.advance(3000)
    s.screen(lacks=["幸运观众"])
    s.advance(4000)
    s.screen(lacks=["幸运观众"])
    s.note("no data counts as an empty list")
    s.reply("streamer/hy_tag/set_specific_reward", {"status": 0})
    s.screen(has=["幸运观众", "0", "[TULVA_ICON_RIDDLE_NO_USER_HINT]", "[TULVA_ICON_RIDDLE_CLOSE]"])

    s = scenario("riddle", "anchor_draw_failure_retry",
                 "A failed reward request refills the settings panel; the retry opens the list once")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("开奖"))
    fill_and_draw(s, "玩偶", "2", records=[reward("玩偶", 2)])
    s.advance(500)
    s.reply("streamer/hy_tag/set_specific_reward", {"status": 1})
    s.advance(50)
    s.note("the small board is back but hidden under the settings panel (the panel covers it, and")
    s.note("hiding it keeps taps for the panel): it shows once the panel is closed, seen at the end")
    s.screen(has=["抽奖设置", "玩偶", "2", "网络请求失败"],
             lacks=["[TULVA_GIF_RIDDLE_LAST]", "[TULVA_GIF_RIDDLE_APPEAR]"])
    s.note("a second failure, by a transfer error, at 0.6 s")
    s.advance(50)
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"), reward("玩偶", 2))
    s.reply("streamer/hy_tag/set_specific_reward", error={})
    s.screen(has=["抽奖设置", "玩偶", "2"], lacks=["[TULVA_GIF_RIDDLE_APPEAR]"])
    s.note("the third draw at 0.7 s succeeds at once; the first two animations would end at 3 s and 3.6 s")
    s.advance(100)
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"), reward("玩偶", 2))
    s.reply("streamer/hy_tag/set_specific_reward", {"status": 0, "data": [person("阿猫", "a")]})
    s.advance(2350)
    s.screen(lacks=["幸运观众"], has=["[TULVA_GIF_RIDDLE_LAST]"])
    s.advance(600)
    s.screen(lacks=["幸运观众"], has=["[TULVA_GIF_RIDDLE_LAST]"])
    s.advance(49)
    s.screen(lacks=["幸运观众"])
    s.advance(1)
    s.screen(has=["幸运观众", "阿猫"], count={"[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]": 1})
    s.advance(5000)
    s.screen(count={"[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]": 1})

    s = scenario("riddle", "anchor_draw_failure_close",
                 "After a failed reward request the small ended board is back under the refilled panel")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("开奖"))
    fill_and_draw(s, "玩偶", "2", records=[reward("玩偶", 2)])
    s.reply("streamer/hy_tag/set_specific_reward", {"status": 500})
    s.screen(has=["抽奖设置", "玩偶", "2"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.screen(has=["[TULVA_ICON_RIDDLE_BACKGROUND_SMALL]", "猜一水果", "开奖", "猜谜已结束",
                  "[TULVA_ICON_RIDDLE_CLOSE]", "猜中名单"],
             lacks=["抽奖设置", "[TULVA_ICON_RIDDLE_BACKGROUND_LARGE]", "[TULVA_GIF_RIDDLE_APPEAR]",
                    "[TULVA_GIF_RIDDLE_LAST]"])
    s.advance(5000)
    s.screen(lacks=["幸运观众", "[TULVA_GIF_RIDDLE_LAST]"])
    s.note("the panel opened from 开奖 again is empty")
    s.tap(T("开奖"))
    s.screen(has=["抽奖设置"], lacks=["玩偶"])


    s = scenario("riddle", "anchor_edges",
                 "The page closing mid-way stops the poll and the drawing; a repeated end poll greys the button again")
    anchor_start(s)
    s.advance(10000, poll())
    s.call("onDestroy")
    s.advance(30000)
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 0, "data": {"riddleStatus": 2}})
    s.screen(lacks=["猜一水果", "开奖"])
    s.note("a fresh page: end, draw, and the page closes during the animation")
    s.ev({"open": "overlay"})
    s.call("show", anchor_tag("a3"), records=[cache_delete(OVERLAY_KEYS), poll("a3")])
    s.tap(T("结束互动"), post("streamer/hy_tag/modify_specific",
                          {"streamer_token": "tok-1", "_id": "a3", "tagStatus": 2}))
    s.reply("streamer/hy_tag/modify_specific", {"status": 0}, records=[poll("a3")])
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 0, "data": {"guessCount": 2}})
    s.reply("streamer/hy_tag/get_specific_participant", {"status": 0, "data": {"guessCount": 2, "riddleStatus": 2,
                                                                             "guessUserList": THREE[:2]}})
    s.screen(has=["[TULVA_ICON_RIDDLE_BUTTON_YELLOW]", "开奖"], lacks=["[TULVA_ICON_RIDDLE_BUTTON_GREY]"])
    s.tap(T("开奖"))
    fill_and_draw(s, "玩偶", "1", records=[reward("玩偶", 1, "a3")])
    s.advance(1000)
    s.call("onDestroy")
    s.reply("streamer/hy_tag/set_specific_reward", {"status": 0, "data": [person("阿猫", "a")]})
    s.advance(5000)
    s.screen(lacks=["幸运观众", "[TULVA_GIF_RIDDLE_LAST]", "[TULVA_ICON_RIDDLE_BACKGROUND_LARGE]"])
    s.note("a record given as text with counts shows them until the first poll")
    s.ev({"open": "overlay"})
    s.call("show", json.dumps(anchor_tag("a4", count=7, guessCount=2), ensure_ascii=False),
           records=[cache_delete(OVERLAY_KEYS), poll("a4")])
    s.screen(contains=["已猜总数7", "猜对次数2", "谜底:香蕉"])
    s.note("landscape: the board stays open; collapse shows the icon")
    s.call("updateLayout", True, False, 667, 375)
    s.screen(has=ANCHOR_BOARD)
    s.tap(IMG("TULVA_ICON_RIDDLE_SHRINK"))
    s.screen(has=["[TULVA_ICON_RIDDLE_ICON]"], lacks=["结束互动"])
    s.tap(IMG("TULVA_ICON_RIDDLE_ICON"))
    s.screen(has=ANCHOR_BOARD)


    s = scenario("riddle", "anchor_settings_odd_numbers",
                 "The number field given text that is no positive whole number")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("猜中名单"))
    s.note("without a lottery the streamer's list has no switch")
    s.screen(has=["猜中观众", "3", "阿猫", "阿狗", "小鸟"],
             lacks=["[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]", "幸运观众"])
    s.tap(IMG("TULVA_ICON_RIDDLE_CLOSE", -1))
    s.tap(T("开奖"))
    s.note("a negative number is no number of lucky watchers: nothing is drawn, the panel stays")
    s.type("输入奖品名称", "玩偶")
    s.type("输入抽奖人数", "-1")
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    s.advance(500)
    s.screen(has=["抽奖设置"])
    s.advance(1000)
    s.type("输入抽奖人数", "ab")
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"))
    s.advance(500)
    s.screen(has=["抽奖设置"])
    s.advance(1000)
    s.type("输入抽奖人数", "02")
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"), reward("玩偶", 2))


    s = scenario("riddle", "anchor_marker_sweep",
                 "The control panel sweeps expired riddle markers at show; without batch delete nothing goes")
    s.ev({"cache": {"TULVA_CONFIG_STREAMER_TOKEN": "tok-1", "huyu_riddle_x_u1": "1699913599",
                    "huyu_riddle_y_u1": "1699913600", "huyu_vote_z_u1": "1000"}})
    s.ev({"open": "overlay"})
    s.call("show", anchor_tag(), records=[cache_delete(OVERLAY_KEYS), cache_delete(["huyu_riddle_x_u1"]),
                                          poll()])
    s.note("a day later the other marker has expired too; the host has no batch delete now")
    s.host(batchDelete=False, now=START_MS + 86401000)
    s.ev({"open": "overlay"})
    s.call("show", anchor_tag("a2"), records=[poll("a2")])


    s = scenario("riddle", "anchor_settings_keyboard",
                 "The settings panel's fields bear their tag; on iOS a tap off the field ends the editing")
    anchor_start(s)
    end_by_poll(s)
    s.tap(T("开奖"))
    s.ev({"type": {"tag": "riddle_anchor_draw", "text": "玩偶"}})
    s.ev({"type": {"tag": "riddle_anchor_draw", "nth": 1, "text": "2"}})
    s.tap({"tag": "riddle_anchor_draw", "nth": 1})
    s.tap(T("在猜中用户中抽奖"), action("hideKeyboard"))
    s.note("in landscape too")
    s.call("updateLayout", True, False, 667, 375)
    s.tap({"tag": "riddle_anchor_draw"})
    s.tap(T("抽奖设置"), action("hideKeyboard"))
    s.tap(IMG("TULVA_ICON_RIDDLE_DRAW"), reward("玩偶", 2))


    s = scenario("riddle", "anchor_long_lists",
                 "Long lists scroll: the streamer's right guessers and a watcher's, rows numbered from 1.")
    many = [person("观众%d" % i, "p%d" % i) for i in range(1, 31)]
    anchor_start(s)
    s.reply("streamer/hy_tag/get_specific_participant",
            {"status": 0, "data": {"count": 40, "guessCount": 30, "guessUserList": many}})
    s.tap(T("猜中名单"))
    s.screen(has=["30", "1.", "观众1", pic("p1")], lacks=["30.", "观众30"])
    s.ev({"scroll": {"to": "end"}})
    s.screen(has=["30.", "观众30", pic("p30")], lacks=["观众1"])
    s.note("a watcher's list, opened at the end")
    watcher_start(s)
    create(s)
    s.call("updateActive", push("hy_SyncTagData", {"_id": "r1", "t": 3, "count": 40, "guessCount": 30,
                                                   "riddleStatus": 2, "guessUserList": many}))
    s.screen(has=["猜中观众", "30", "1.", "观众1"], lacks=["30.", "观众30"])
    s.ev({"scroll": {"to": "end"}})
    s.screen(has=["30.", "观众30"], lacks=["观众1"])



# --- lottery page ----------------------------------------------------------------

def desc(**kw):
    d = {"title": "新年抽奖", "isAnchor": False, "lotteryMethod": 1, "lotteryAfterMillisecond": 65000,
         "participatePrice": 5, "payCurrency": 1, "isLogin": True, "userLevel": 5,
         "participateCondition": {"level": 3}, "medalLevel": 2, "medalNeedLevel": 1,
         "attention": True, "currentMoney": 10,
         "winners": [{"image": "http://img.test/w1.png", "name": "甲"},
                     {"image": "http://img.test/w2.png", "name": "乙"}]}
    d.update(kw)
    return d


BOTTOM = "1人参与抽奖" + " " * 30 + "5萤币/次"
CARD = ["[TULVA_DRAW_BACKGROUND]", "[TULVA_DRAW_SHRINK]", "新年抽奖"]
WINNERS = ["[TULVA_DRAW_WINNERS_LIST]", "[TULVA_DRAW_CLOSE]", "抱歉!你与奖品擦肩而过~", "甲 获奖", "乙 获奖",
           "[http://img.test/w1.png]", "[http://img.test/w2.png]"]


def build_lottery():
    s = scenario("lottery", "fetch_description",
                 "No description from the host: fetched from the lottery host; failures leave the page empty")
    s.ev({"open": "lottery"})
    s.call("show", records=[get(LOTTERY, {})])
    s.screen(lacks=CARD + ["[TULVA_DRAW_HOT_POINT_ICON]"])
    s.reply("tulva/draw", error={"status": 500})
    s.screen(lacks=CARD + ["[TULVA_DRAW_HOT_POINT_ICON]"])
    s.call("show", records=[get(LOTTERY, {})])
    s.reply("tulva/draw", {"status": 3, "data": desc()})
    s.screen(lacks=CARD)
    s.call("show", records=[get(LOTTERY, {})])
    s.reply("tulva/draw", {"status": 0, "data": desc()})
    s.screen(has=CARD + ["[TULVA_DRAW_ENABLE]", BOTTOM], lacks=["[TULVA_DRAW_HOT_POINT_ICON]", "[TULVA_DRAW_ANIMATE]"])
    s.note("development level: its own default host (port 8303), the reply as raw text")
    s.host(env=3)
    s.ev({"open": "lottery"})
    s.call("show", records=[get(LOTTERY.replace(":8300/", ":8303/"), {})])
    s.reply("tulva/draw", text=json.dumps({"status": 0, "data": desc(title="开发抽奖")}, ensure_ascii=False))
    s.screen(has=["开发抽奖", "[TULVA_DRAW_ENABLE]"])
    s.note("test level (port 8302); a description from the host sends nothing")
    s.host(env=2)
    s.ev({"open": "lottery"})
    s.call("show", desc(title="主机给的"))
    s.screen(has=["主机给的", "[TULVA_DRAW_BACKGROUND]"])
    s.call("show", records=[get(LOTTERY.replace(":8300/", ":8302/"), {})])

    s = scenario("lottery", "countdown_streamer",
                 "Method 2 for the streamer: 65000 ms counts 00:01:05, 00:01:04 and 01:04, winners at tick 66")
    s.ev({"open": "lottery"})
    s.call("show", desc(isAnchor=True, lotteryMethod=2))
    s.screen(has=CARD + ["[TULVA_DRAW_COUNT_DOWN]", "倒计时", BOTTOM],
             lacks=["00:01:05", "[TULVA_DRAW_HOT_POINT_ICON]", "[TULVA_DRAW_ENABLE]"])
    s.tap({"image": "tulva_draw_shrink@3x.png"})
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]", "00:01:05"], lacks=CARD)
    s.advance(1000)
    s.screen(has=["00:01:04"], lacks=["00:01:05"])
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.screen(has=CARD + ["01:04", "倒计时"], lacks=["[TULVA_DRAW_HOT_POINT_ICON]"])
    s.note("the streamer's countdown button does nothing")
    s.tap({"image": "tulva_draw_count_down@3x.png"})
    s.screen(has=CARD + ["01:04"])
    s.advance(63000)
    s.screen(has=["00:01"])
    s.advance(1000)
    s.screen(has=["00:00", "[TULVA_DRAW_COUNT_DOWN]"], lacks=["[TULVA_DRAW_WINNERS_LIST]"])
    s.advance(999)
    s.screen(lacks=["[TULVA_DRAW_WINNERS_LIST]"])
    s.advance(1)
    s.screen(has=WINNERS, lacks=CARD + ["[TULVA_DRAW_COUNT_DOWN]"])
    s.advance(5000)
    s.screen(has=WINNERS)
    s.tap({"image": "tulva_draw_close@3x.png"})
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]"], lacks=WINNERS)
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.screen(has=WINNERS)

    s = scenario("lottery", "countdown_minimised_to_end",
                 "Minimised through the end of the countdown: reopening shows the winners")
    s.ev({"open": "lottery"})
    s.call("show", desc(lotteryMethod=2, lotteryAfterMillisecond=3500, winners=[]))
    s.tap({"image": "tulva_draw_shrink@3x.png"})
    s.screen(has=["00:00:03"])
    s.advance(3000)
    s.screen(has=["00:00:00"])
    s.advance(1000)
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]"], lacks=["[TULVA_DRAW_WINNERS_LIST]"])
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.note("no winners: the apology line and an empty list")
    s.screen(has=["[TULVA_DRAW_WINNERS_LIST]", "抱歉!你与奖品擦肩而过~"], lacks=["甲 获奖"] + CARD)

    s = scenario("lottery", "watcher_eligible",
                 "An eligible watcher takes part (method 1 and 2); the disabled button stops reacting")
    s.ev({"open": "lottery"})
    s.call("show", desc())
    s.screen(has=CARD + ["[TULVA_DRAW_ENABLE]", BOTTOM], lacks=["[TULVA_DRAW_ANIMATE]", "[TULVA_DRAW_LOTTERY]"])
    s.tap({"image": "tulva_draw_enable@3x.png"})
    s.screen(has=["[TULVA_DRAW_DISABLE]", "[TULVA_DRAW_ANIMATE]", "等待主播开奖,请稍后..."],
             lacks=["[TULVA_DRAW_ENABLE]", BOTTOM])
    s.tap({"image": "tulva_draw_disable@3x.png"})
    s.screen(has=["等待主播开奖,请稍后..."])
    s.note("shrinking and reopening keeps the same card")
    s.tap({"image": "tulva_draw_shrink@3x.png"})
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]"], lacks=["00:00:00"] + CARD)
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.screen(has=["[TULVA_DRAW_DISABLE]", "[TULVA_DRAW_ANIMATE]", "等待主播开奖,请稍后..."])
    s.advance(120000)
    s.screen(has=["等待主播开奖,请稍后..."], lacks=["[TULVA_DRAW_WINNERS_LIST]"])
    s.note("method 2: waiting for the countdown, then the winners")
    s.ev({"open": "lottery"})
    s.call("show", desc(lotteryMethod=2, lotteryAfterMillisecond=2000))
    s.tap({"image": "tulva_draw_enable@3x.png"})
    s.screen(has=["正在开奖...", "[TULVA_DRAW_ANIMATE]", "[TULVA_DRAW_DISABLE]"],
             lacks=["[TULVA_DRAW_COUNT_DOWN]"])
    s.advance(3000)
    s.screen(has=WINNERS, lacks=["正在开奖..."])

    s = scenario("lottery", "watcher_refused",
                 "The eligibility check in order; only the first failing step's text; no second try")
    cases = [
        (desc(isLogin=False, userLevel=1, attention=False), "请先登录后再参与抽奖"),
        (desc(userLevel=2, medalLevel=0, currentMoney=0), "等级未达到3级,无法参与抽奖"),
        (desc(userLevel="2"), "等级未达到3级,无法参与抽奖"),
        (desc(medalLevel=1, medalNeedLevel=5, attention=False), "粉丝勋章等级未达5级,无法参与抽奖"),
        (desc(attention=False, currentMoney=0), "未关注主播，无法参与抽奖"),
        (desc(currentMoney=4), "请充值后参与抽奖,5萤币/次"),
        (desc(currentMoney="4.5"), "请充值后参与抽奖,5萤币/次"),
    ]
    for d, text in cases:
        s.ev({"open": "lottery"})
        s.call("show", d)
        s.tap({"image": "tulva_draw_enable@3x.png"})
        s.screen(has=[text, "[TULVA_DRAW_DISABLE]"],
                 lacks=["[TULVA_DRAW_ENABLE]", "[TULVA_DRAW_ANIMATE]", BOTTOM])
        s.tap({"image": "tulva_draw_disable@3x.png"})
        s.screen(has=[text], lacks=["[TULVA_DRAW_ANIMATE]"])
    s.note("levels and money given as text that read as numbers and pass")
    s.ev({"open": "lottery"})
    s.call("show", desc(userLevel="3", medalLevel="1", medalNeedLevel="1", currentMoney="5",
                        participateCondition={"level": "3"}))
    s.tap({"image": "tulva_draw_enable@3x.png"})
    s.screen(has=["等待主播开奖,请稍后...", "[TULVA_DRAW_ANIMATE]"])

    s = scenario("lottery", "streamer_method1_and_layout",
                 "The streamer draws by hand; shrink, close, reopen; the card across orientations")
    s.ev({"open": "lottery"})
    s.call("show", desc(isAnchor=True))
    s.screen(has=CARD + ["[TULVA_DRAW_LOTTERY]", BOTTOM], lacks=["[TULVA_DRAW_ENABLE]", "倒计时"])
    s.tap({"image": "tulva_draw_shrink@3x.png"})
    s.note("method 1: the minimised button is the icon alone")
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]"], lacks=CARD + ["00:05:00", "00:01:05"])
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.tap({"image": "tulva_draw_lottery@3x.png"})
    s.screen(has=WINNERS, lacks=CARD)
    s.tap({"image": "tulva_draw_close@3x.png"})
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]"], lacks=WINNERS)
    s.call("updateLayout", True, False, 667, 375)
    s.screen(has=["[TULVA_DRAW_HOT_POINT_ICON]"])
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.screen(has=WINNERS)
    s.call("updateLayout", False, True, 375, 667)
    s.screen(has=WINNERS)
    s.note("opened in landscape")
    s.host(portrait=False, screen=[667, 375])
    s.ev({"open": "lottery"})
    s.call("show", desc())
    s.screen(has=CARD + ["[TULVA_DRAW_ENABLE]"])
    s.tap({"image": "tulva_draw_enable@3x.png"})
    s.screen(has=["等待主播开奖,请稍后..."])

    s = scenario("lottery", "countdown_hours_and_refused_watcher",
                 "Hours in the countdown; a refused watcher still sees the winners when it ends")
    s.ev({"open": "lottery"})
    s.call("show", desc(isAnchor=True, lotteryMethod=2, lotteryAfterMillisecond=3725999))
    s.advance(1000)
    s.screen(has=["02:04"])
    s.tap({"image": "tulva_draw_shrink@3x.png"})
    s.screen(has=["01:02:04"])
    s.advance(125000)
    s.screen(has=["00:59:59"])
    s.tap({"image": "tulva_draw_hot_point_icon@3x.png"})
    s.screen(has=["59:59"])
    s.ev({"open": "lottery"})
    s.call("show", desc(lotteryMethod=2, lotteryAfterMillisecond=1000, attention=False))
    s.tap({"image": "tulva_draw_enable@3x.png"})
    s.screen(has=["未关注主播，无法参与抽奖", "[TULVA_DRAW_DISABLE]"])
    s.advance(1000)
    s.screen(has=["[TULVA_DRAW_DISABLE]"], lacks=["[TULVA_DRAW_WINNERS_LIST]"])
    s.advance(1000)
    s.screen(has=WINNERS, lacks=CARD)
    s.note("layout calls before and after a show never break the page")
    s.ev({"open": "lottery"})
    s.call("updateLayout", True, False, 667, 375)
    s.call("show", desc(winners=[{"image": "http://img.test/w1.png", "name": "甲"}]))
    s.call("updateLayout", False, True, 375, 667)
    s.screen(has=CARD + ["[TULVA_DRAW_ENABLE]"])


    s = scenario("lottery", "fetch_without_data",
                 "A successful reply without a description does not fetch again and again")
    s.ev({"open": "lottery"})
    s.call("show", records=[get(LOTTERY, {})])
    s.reply("tulva/draw", {"status": 0})
    s.screen(lacks=CARD)
    s.call("show", records=[get(LOTTERY, {})])
    s.reply("tulva/draw", {"status": 0, "data": None})
    s.screen(lacks=CARD)
    s.call("show", records=[get(LOTTERY, {})])
    s.reply("tulva/draw", text="<html>502</html>")
    s.screen(lacks=CARD)
    s.call("show", records=[get(LOTTERY, {})])
    s.reply("tulva/draw", none=True)
    s.screen(lacks=CARD)


    s = scenario("lottery", "winners_long_list",
                 "Many winners: the list scrolls to the last one")
    s.ev({"open": "lottery"})
    s.call("show", desc(isAnchor=True, winners=[{"image": "http://img.test/w%d.png" % i, "name": "赢家%d" % i}
                                                for i in range(1, 21)]))
    s.tap({"image": "tulva_draw_lottery@3x.png"})
    s.screen(has=["赢家1 获奖", "[http://img.test/w1.png]"], lacks=["赢家20 获奖"])
    s.ev({"scroll": {"to": "end"}})
    s.screen(has=["赢家20 获奖", "[http://img.test/w20.png]"], lacks=["赢家1 获奖"])



# --- writing and checking -------------------------------------------------------

def build_all():
    if not SCENARIOS:
        build_riddle()
        build_anchor()
        build_lottery()
    return SCENARIOS


def paths(s):
    base = os.path.join(SCEN, s.area, s.name)
    return base + ".jsonl", base + ".expected.jsonl"


def write_all():
    for s in build_all():
        scen, exp = paths(s)
        with open(scen, "w", encoding="utf-8") as f:
            f.write("\n".join(s.lines) + "\n")
        with open(exp, "w", encoding="utf-8") as f:
            for r in s.expected:
                f.write(json.dumps(r, ensure_ascii=False) + "\n")
        print("wrote", os.path.relpath(scen, ROOT))


def scalar_text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    if isinstance(v, str):
        return v
    return json.dumps(v, ensure_ascii=False, sort_keys=True)


def loose(d):
    return {k: scalar_text(v) for k, v in d.items()} if isinstance(d, dict) else d


def screen_problems(matcher, entries):
    problems = []
    joined = "".join(entries)
    for e in matcher.get("has", []):
        if e not in entries:
            problems.append("missing on screen: " + json.dumps(e, ensure_ascii=False))
    for e in matcher.get("lacks", []):
        if e in entries:
            problems.append("unexpected on screen: " + json.dumps(e, ensure_ascii=False))
    for t in matcher.get("contains", []):
        if t not in joined:
            problems.append("screen text lacks: " + json.dumps(t, ensure_ascii=False))
    for e, n in matcher.get("count", {}).items():
        if entries.count(e) != n:
            problems.append("%s shown %d times, expected %d" % (json.dumps(e, ensure_ascii=False),
                                                                entries.count(e), n))
    return problems


def record_matches(exp, act):
    if "screen" in exp and isinstance(exp["screen"], dict):
        if "screen" not in act:
            return ["expected a screen record"]
        return screen_problems(exp["screen"], act["screen"])
    if "request" in exp and "request" in act:
        e, a = dict(exp["request"]), dict(act["request"])
        for part in ("form", "query"):
            if part in e or part in a:
                e[part], a[part] = loose(e.get(part)), loose(a.get(part))
        return [] if e == a else ["request differs"]
    if "cacheDelete" in exp and "cacheDelete" in act:
        return [] if sorted(exp["cacheDelete"]) == sorted(act["cacheDelete"]) else ["cacheDelete differs"]
    return [] if exp == act else ["record differs"]


def compare(expected, actual):
    """Differences as text lines, grouped by step."""
    out = []

    def by_step(records):
        steps, cur = {}, None
        for r in records:
            if "step" in r and len(r) == 1:
                cur = r["step"]
                steps[cur] = []
            else:
                steps.setdefault(cur, []).append(r)
        return steps

    es, as_ = by_step(expected), by_step(actual)
    for step in sorted(k for k in as_ if k is not None and k not in es):
        out.append("step %d: not expected, gave %s" % (step, json.dumps(as_[step], ensure_ascii=False)))
    for step in sorted(k for k in es if k is not None):
        e, a = es[step], as_.get(step)
        if a is None:
            out.append("step %d: not reached" % step)
            continue
        errors = [r for r in a if "error" in r]
        if errors:
            out.append("step %d: runner error %s" % (step, json.dumps(errors[0], ensure_ascii=False)))
        a = [r for r in a if "error" not in r]
        n = max(len(e), len(a))
        for i in range(n):
            if i >= len(e):
                out.append("step %d: extra %s" % (step, json.dumps(a[i], ensure_ascii=False)))
            elif i >= len(a):
                out.append("step %d: missing %s" % (step, json.dumps(e[i], ensure_ascii=False)))
            else:
                for p in record_matches(e[i], a[i]):
                    out.append("step %d: %s\n    expected %s\n    actual   %s" % (
                        step, p, json.dumps(e[i], ensure_ascii=False), json.dumps(a[i], ensure_ascii=False)))
    return out


def check(runner, names):
    failed = 0
    for s in build_all():
        if names and s.name not in names:
            continue
        scen, exp = paths(s)
        with open(exp, encoding="utf-8") as f:
            expected = [json.loads(line) for line in f if line.strip()]
        run = subprocess.run([runner, scen], capture_output=True, text=True)
        actual = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
        diffs = compare(expected, actual)
        if run.returncode != 0 and not diffs:
            diffs.append("exit status %d" % run.returncode)
        status = "ok" if not diffs else "DIFF"
        print("%-4s %s/%s" % (status, s.area, s.name))
        for d in diffs:
            print("     " + d)
        failed += bool(diffs)
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--write", action="store_true")
    ap.add_argument("--runner", default=os.path.join(ROOT, "build", "qa2", "hosts", "headless", "tulva-script"))
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    if args.write:
        write_all()
        return 0
    return check(args.runner, set(args.names))


if __name__ == "__main__":
    sys.exit(main())
