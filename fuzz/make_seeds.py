#!/usr/bin/env python3
"""Writes the seed corpus: one input per well-formed road through each page.

The fuzz targets read their inputs as a stream of choices (see ByteReader in
fuzz_input.h and the switch statements of each target); these helpers spell
those choices out, so a seed reads as the story it tells. Keep them in step
with the targets when a target's choices change, then run:

    python3 fuzz/make_seeds.py
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# --- overlay_messages -------------------------------------------------------

# Index into the targets' type table {1, 3, 4, 1, 3, 4, 2, 0, 5, -1}.
TYPE = {1: 0, 3: 1, 4: 2, 2: 6}
PUSH = {"create": 0, "sync": 1, "remove": 2, "other": 3}


def streamer_tag(t, id_index=0):
    # type, id, no damage, decoded
    return [TYPE[t], id_index, 0, 1]


def push(kind, t, id_index=0, as_text=False):
    out = [1, PUSH[kind], TYPE[t], id_index]
    if kind == "sync":
        out.append(1)  # isDeleted false
    out += [0, 0]  # no damage to msg, none to the message
    out.append(0 if as_text else 2)
    return out


def reply_ok(t=1, id_index=0, documents=None, participants=False, pending=0):
    out = [5, pending, 4, TYPE[t], id_index]
    if documents is not None:
        out.append(documents)
    if participants:
        out += [1, 3]  # a bare list of three persons
    out += [0, 0]  # status 0, no damage
    return out


def reply_document(t, id_index=0, pending=0):
    return [5, pending, 4, TYPE[t], id_index, 0]


def advance(index):  # {0,1,16,250,300,500,1000,2000,2500,5000,10000,30000,60000}
    return [7, index]


def tap(target):
    return [8, 1, target]


def typing(text_pieces, field=0):
    # length, pieces from the alphabet, end editing, field
    return [10, len(text_pieces)] + text_pieces + [1, field]


def window(which):  # 0 hidden, 1 shown, 2 laid out
    return [11, which]


def layout(full, portrait, w, h):
    return [12, full, portrait, w, h]


def destroy(show_again=None):
    if show_again is None:
        return [13, 0]
    if show_again == "watcher":
        return [13, 1, 0]
    return [13, 1, 1] + streamer_tag(show_again)


def overlay_seeds():
    seeds = {}
    watcher_room = (reply_ok() + reply_ok(documents=1))
    for t in (1, 3, 4):
        name = {1: "vote", 3: "riddle", 4: "like"}[t]
        seeds[f"watcher_{name}_document"] = (
            [0] + watcher_room + reply_document(t) + tap(0) + advance(6) + reply_ok(t)
            + push("sync", t) + push("remove", t) + advance(8) + tap(0))
        seeds[f"watcher_{name}_push"] = (
            [0] + push("create", t) + reply_ok(t) + tap(1) + reply_ok(t) + push("sync", t)
            + push("sync", t, as_text=True) + tap(0) + advance(7) + reply_ok(t)
            + push("remove", t) + advance(10) + destroy("watcher"))
        seeds[f"streamer_{name}"] = (
            [1] + streamer_tag(t) + advance(10) + reply_ok(t, participants=(t == 3))
            + tap(0) + reply_ok(t) + advance(10) + reply_ok(t) + tap(1) + reply_ok(t)
            + layout(1, 0, 2, 0) + destroy())
    # A wrong guess, then a right one (the second id's record says so).
    seeds["watcher_riddle_guess"] = (
        [0] + push("create", 3) + reply_ok(3, participants=True, pending=1) + typing([26, 25], 0)
        + tap(4) + reply_ok(3, pending=1) + typing([24], 0) + tap(4) + reply_ok(3, 1, pending=1)
        + advance(8) + tap(2)
        + tap(0) + push("remove", 3) + advance(9))
    # The third id is a riddle whose guessing has ended: the streamer ends
    # it, opens the lottery settings, names a prize and a count, draws, and
    # closes the lucky watchers' list.
    seeds["streamer_riddle_draw"] = (
        [1] + streamer_tag(3, 2) + tap(2) + reply_ok(3, 2, pending=1)
        + reply_ok(3, 2, participants=True) + reply_ok(3, 2, participants=True) + tap(2)
        + typing([24, 25], 0) + typing([3], 1) + tap(4) + reply_ok(3, 2) + advance(6)
        + advance(7) + advance(8) + tap(0) + tap(1))
    seeds["watcher_riddle_ended"] = (
        [0] + push("create", 3, 2) + reply_ok(3, 2, participants=True) + tap(0) + tap(1)
        + push("remove", 3, 2) + advance(8) + tap(0) + tap(1) + advance(10))
    seeds["watcher_replace_and_lottery"] = (
        [0] + push("create", 1) + push("create", 4, id_index=1) + push("create", 2, id_index=2)
        + push("create", 3) + push("other", 1))
    seeds["watcher_recheck"] = (
        [0] + watcher_room + reply_document(1) + window(0) + window(1) + reply_ok(documents=0)
        + window(0) + window(1) + window(0) + window(1) + reply_ok(documents=1)
        + reply_document(4, id_index=1))
    seeds["watcher_layouts"] = (
        [8] + push("create", 1) + layout(0, 0, 2, 1) + window(2) + layout(1, 1, 3, 3)
        + layout(1, 1, 9, 10) + destroy("watcher"))
    seeds["android_no_ids"] = [2 | 4 | 16] + push("create", 4) + tap(0) + advance(7)
    return seeds


# --- lottery_page -------------------------------------------------------------

def description(anchor, method_by_hand, millis_index, winners, damage=0):
    return [winners, 1 if anchor else 0, 0 if method_by_hand else 1, millis_index, damage]


def lottery_seeds():
    seeds = {}
    seeds["watcher_countdown"] = (
        [0, 5] + description(False, False, 0, 3) + [4, 1, 0, 3, 2, 4, 1, 0, 3, 6, 4, 1, 0])
    seeds["streamer_countdown"] = [0, 5] + description(True, False, 0, 2) + [3, 2, 3, 7, 4, 1, 0]
    seeds["streamer_by_hand"] = [0, 5] + description(True, True, 0, 1) + [4, 1, 0, 4, 1, 0]
    # No description: the page fetches one; the reply carries it.
    seeds["fetch"] = [1, 0, 1, 0, 4, 0] + description(False, False, 0, 0) + [0, 3, 2, 4, 1, 0]
    seeds["fetch_failed"] = [2, 0, 1, 0, 2, 0, 1, 0, 1, 0]
    seeds["landscape_layout"] = (
        [8 | 4, 4] + description(False, True, 1, 4) + [6, 4, 1, 0, 2, 2, 6, 2, 1, 1] + [7, 5]
        + description(True, False, 3, 0) + [3, 2])
    return seeds


# --- script_runner ----------------------------------------------------------------

def lines(*events):
    return "\n".join(json.dumps(e, ensure_ascii=False) for e in events) + "\n"


def script_seeds():
    vote = {"_id": "tag-a", "t": 1,
            "ads": {"t": 1, "title": "今晚吃什么", "optionDisplay": 1,
                    "options": [{"title": "火锅", "pic": "https://img/1.png"},
                                {"title": "烧烤", "pic": "https://img/2.png"}]},
            "options": [{"count": 3}, {"count": 5}], "isParticipated": 1}
    like = {"_id": "tag-l", "t": 4, "count": 3,
            "ads": {"t": 4, "title": "点赞", "likeImage": "https://img/like.png"}}
    riddle = {"_id": "tag-r", "t": 3, "count": 1, "guessCount": 0,
              "ads": {"t": 3, "title": "猜字谜", "riddleTips": "一口咬掉牛尾巴", "riddleAnswer": "告"}}
    seeds = {}
    seeds["vote_watcher"] = lines(
        {"host": {"os": "android", "env": 2}},
        {"open": "overlay"},
        {"call": "show", "args": []},
        {"reply": {"url": "get_watcher_info", "body": {"status": 0, "data": {"streamer_id": "s1"}}}},
        {"reply": {"url": "get_list", "body": {"status": 0, "data": {"cdn": ["https://cdn/1"]}}}},
        {"reply": {"url": "cdn/1", "body": vote}},
        {"tap": {"text": "火锅"}},
        {"reply": {"url": "post_participate", "body": {"status": 0, "data": vote}}},
        {"call": "updateActive", "args": [json.dumps({"type": "hy_RemoveStreamerTag", "msg": dict(vote, isDeleted=True)})]},
        {"advance": 1000},
        {"dump": "screen"},
        {"call": "onDestroy"})
    seeds["like_push"] = lines(
        {"open": "overlay"},
        {"call": "show"},
        {"call": "updateActive", "args": [{"type": "hy_CreateStreamerTag", "msg": like}]},
        {"tap": {"tag": "like_button"}},
        {"advance": 2500},
        {"reply": {"url": "post_participate", "text": "not json"}},
        {"window": "hidden"}, {"window": "shown"}, {"window": "laidOut"},
        {"call": "updateLayout", "args": [True, False, 812, 375]},
        {"dump": "screen"})
    seeds["riddle_streamer"] = lines(
        {"cache": {"TULVA_CONFIG_STREAMER_TOKEN": "tok"}},
        {"open": "overlay"},
        {"call": "show", "args": [riddle]},
        {"advance": 10000},
        {"reply": {"url": "get_specific", "error": {"status": 500}}},
        {"type": {"hint": "x", "text": "告"}},
        {"longPress": {"image": "TULVA_ICON_VOTE_CROWN", "nth": -1}},
        {"scroll": {"to": "end"}},
        {"pick": None})
    seeds["lottery"] = lines(
        {"host": {"portrait": False, "screen": [667, 375], "fullScreen": False}},
        {"open": "lottery"},
        {"call": "show", "args": [{"title": "抽奖", "lotteryMethod": 2, "lotteryAfterMillisecond": 3000,
                                   "isLogin": True, "winners": [{"name": "甲", "image": "https://a"}]}]},
        {"advance": 4000},
        {"dump": "screen"},
        {"open": "lottery"},
        {"call": "show"},
        {"reply": {"url": "tulva/draw", "none": True}})
    # Every kind of event, each one carried out, so that mutations start
    # from a scenario that runs to its end.
    seeds["every_event"] = lines(
        {"host": {"os": "ios", "env": 7, "platformId": "p", "roomId": None, "user": '{"uid":"u9"}',
                  "fullScreen": False, "portrait": True, "screen": [414, 896], "homeIndicator": None,
                  "prefixRead": False, "batchDelete": True, "now": 1700000000000,
                  "windowHeight": 900}},
        {"cache": {"TULVA_CONFIG_STREAMER_TOKEN": "tok", "huyu_vote_t1_u1": None, "n": 5}},
        {"open": "overlay"},
        {"call": "show"},
        {"call": "updateActive", "args": [{"type": "hy_CreateStreamerTag", "msg": vote}]},
        {"tap": {"text": "火锅", "nth": -1}},
        {"longPress": {"image": "https://img/1.png"}},
        {"window": "hidden"}, {"window": "shown"}, {"window": "laidOut"},
        {"scroll": {"to": "end"}},
        {"advance": 10000},
        {"dump": "screen"},
        {"call": "updateLayout", "args": [False, False, 896, 414]},
        {"call": "onDestroy"},
        {"pick": "/tmp/none.png"})
    seeds["bad_events"] = lines(
        {"host": {"now": 1e300}},
        {"advance": -1})
    return seeds


# --- pages ------------------------------------------------------------------

PAGE = {"overlay": 0, "console": 1, "lottery": 2}


def open_page(name, setup=0):
    return [setup, PAGE[name], 0]  # show with no argument


def p_reply_empty_ok(pending=0):
    return [1, pending, 3, 0, 0]  # {"status":0,"data":null}, no damage


def p_reply_failed(pending=0):
    return [1, pending, 1, 0]  # transfer failed


def p_tap(target):
    return [4, 1, target]


def p_long_press(target):
    return [4, 0, target]


def p_type(pieces, finish=True, field=0):
    # text: length, then pieces from ByteReader::text's alphabet
    return [6, len(pieces)] + pieces + [1 if finish else 0, field]


def p_scroll(offset_index, view=0):
    return [7, 1, offset_index, view]


def p_pull(view=0):
    return [7, 0, 0, view]


def p_advance(index):  # {0, 16, 300, 1000, 5000, 60000, 3600000}
    return [3, index]


def p_window(which):  # 0 hidden, 1 shown, 2 laid out
    return [8, which]


def p_layout(portrait, full, width, height):
    # updateLayout with two flags and two small numbers (number(): case 4 = a byte)
    return [0, 1, 4, 0, portrait, 0, full, 1, 4, width, 1, 4, height]


def p_reopen(name):
    return [10, PAGE[name], 0]


def pages_seeds():
    seeds = {}
    for name in PAGE:
        seeds[name + "_taps"] = open_page(name) + p_reply_empty_ok() + p_tap(0) + p_tap(1) + \
            p_advance(3) + p_tap(2) + p_long_press(0) + p_reply_failed() + p_advance(6)
        seeds[name + "_typing_scrolls"] = open_page(name, 8) + p_reply_empty_ok() + p_tap(0) + \
            p_type([0, 24, 41, 10]) + p_scroll(2) + p_pull() + p_scroll(8) + p_window(0) + \
            p_window(1) + p_layout(0, 0, 200, 100) + p_type([36, 37], finish=False) + [9, 1]
    seeds["reopen_every_page"] = open_page("overlay") + p_reply_empty_ok() + p_reopen("console") + \
        p_tap(0) + p_reply_failed() + p_reopen("lottery") + p_advance(5) + p_reopen("overlay") + \
        [0, 3, 0] + p_advance(6)
    return seeds


# --- service_forms ----------------------------------------------------------

ROAD = {"target": 0, "form": 1, "integer": 2, "cut": 3, "encoded": 4, "multipart": 5, "built": 6}


def raw(text):  # ByteReader::rawText: a two-byte length, then the bytes
    data = text.encode() if isinstance(text, str) else text
    return [len(data) >> 8, len(data) & 255] + list(data)


def service_seeds():
    seeds = {}
    seeds["target_query"] = [ROAD["target"]] + list(b"/tulva/vote?uid=u1&tagId=5&option=%E7%81%AB+x")
    seeds["form_duplicate_key"] = [ROAD["form"]] + list("title=%E6%8A%95&title=2&&=v&k".encode())
    seeds["form_bad_escape"] = [ROAD["form"]] + list(b"a=1&b=%z1&c=%4")
    seeds["integer_float_text"] = [ROAD["integer"]] + list(b"+10.00")
    seeds["cut_inside_character"] = [ROAD["cut"], 4] + raw("投票ab")
    # two pairs: a known key with a value full of separators, a raw key
    seeds["encoded_pairs"] = [ROAD["encoded"], 2, 1, 3] + raw("a&b=c+%") + [0] + raw("投 =") + raw("")
    body = ("--xYz\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\nu1\r\n"
            "--xYz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
            "Content-Type: image/png\r\n\r\n\x89PNG\r\n--xYz--\r\n")
    seeds["multipart_raw"] = [ROAD["multipart"]] + raw("multipart/form-data; boundary=xYz") + [1] + raw(body)
    # quoted boundary, a preamble, three parts (file, uid, file again)
    seeds["multipart_built"] = [ROAD["built"], 1, 1, 1, 2, 0] + raw(b"\x89PNG\r\n-") + [1] + raw("u1") + \
        [0] + raw("second")
    return seeds


# --- service_endpoints ------------------------------------------------------

# Rows of the service's endpoint table (service/src/api.cpp), in its order;
# one past the last is the content network, two past the statistics pixel.
ENDPOINT = {"hy_config": 0, "tag_publish": 6, "tag_end": 7, "tag_get": 8, "participants": 9,
            "reward_list": 10, "tag_modify": 11, "tag_reward": 12, "upload": 15,
            "watcher_info": 16, "room_tags": 17, "watcher_view": 18, "participate": 19,
            "result": 20, "draw_page": 21, "topup": 24, "create_lottery": 26,
            "draw_lottery": 27, "stats": 28}
CONTENT_ROW = 31
FIELD = {"uid": 0, "streamer_token": 1, "watcher_token": 2, "_id": 3, "platformId": 4,
         "roomId": 5, "t": 6, "title": 7, "optionIdx": 21, "userAnswer": 23, "count": 18,
         "batchId": 19, "amount": 27, "winnerAmount": 37, "delayMs": 39, "ads": 40}
ACCOUNT = {"streamer1": 0, "streamer2": 1, "watcher1": 2, "watcher2": 3, "nobody": 7}
# Ids the requests start with, as the seed's resources sort by name, then
# the seed's lottery; the ids the service hands out follow from 6 on.
SEED_ID = {"like": 0, "lottery_resource": 1, "paidVote": 2, "riddle": 3, "vote": 4, "lottery": 5}
NUMBER = {"0": 0, "1": 1, "2": 2, "3": 3, "5": 5, "100": 7}


def own(name, *extra, query=False):
    # field name, a value that fits ("own"), then where it goes (form body
    # or query; the multipart upload reads no place)
    out = [FIELD[name], 4] + list(extra)
    return out + ([] if query is None else [0 if query else 1])


def call(row, account, fields, admin=False, raw_body=False, multipart=None):
    out = [row, 2, ACCOUNT[account], 0 if admin else 2, 1, len(fields)]
    for field in fields:
        out += field
    if multipart is not None:
        return out + multipart
    return out + [0 if raw_body else 1]


def streamer(name="streamer1"):
    return [own("uid"), own("streamer_token")]


def endpoint_seeds():
    seeds = {}
    publish = call(ENDPOINT["tag_publish"], "streamer1", streamer() + [own("ads", SEED_ID["vote"])])
    vote = call(ENDPOINT["participate"], "watcher1",
                [own("uid"), own("_id", 6), own("platformId", 1), own("roomId", 0),
                 own("optionIdx", NUMBER["1"])])
    end = call(ENDPOINT["tag_end"], "streamer1", streamer() + [own("_id", 6)])
    document = [CONTENT_ROW, 0, 6]
    seeds["vote_published_voted_ended"] = publish + vote + vote + end + document
    riddle = call(ENDPOINT["tag_publish"], "streamer1",
                  streamer() + [own("ads", SEED_ID["riddle"])])
    guess = call(ENDPOINT["participate"], "watcher2",
                 [own("uid"), own("_id", 6), own("platformId", 1), own("roomId", 0),
                  [FIELD["userAnswer"], 1, 2, 24, 25, 1]])  # the answer: "投票"
    seeds["riddle_guessed_rewarded"] = riddle + guess + call(
        ENDPOINT["tag_reward"], "streamer1", streamer() + [own("_id", 6)]) + call(
        ENDPOINT["participants"], "streamer1", streamer() + [own("_id", 6)])
    like = call(ENDPOINT["tag_publish"], "streamer1", streamer() + [own("ads", SEED_ID["like"])])
    taps = call(ENDPOINT["participate"], "watcher1",
                [own("uid"), own("_id", 6), own("platformId", 1), own("roomId", 0),
                 own("count", NUMBER["5"]), [FIELD["batchId"], 1, 3, 0, 1, 2, 1]])  # batch "aZ0"
    seeds["like_tapped_twice_same_batch"] = like + taps + taps + call(
        ENDPOINT["watcher_view"], "watcher1", [own("uid"), own("_id", 6)])
    seeds["lottery_created_drawn"] = call(
        ENDPOINT["create_lottery"], "nobody",
        [own("roomId", 0), [FIELD["title"], 1, 2, 24, 25, 1], own("winnerAmount", NUMBER["2"]),
         own("delayMs", NUMBER["0"])],
        admin=True) + call(ENDPOINT["draw_lottery"], "nobody", [own("_id", 6)], admin=True) + call(
        ENDPOINT["draw_page"], "watcher1", [own("uid"), own("platformId", 1), own("roomId", 0)])
    seeds["topup_and_stats"] = call(
        ENDPOINT["topup"], "nobody", [[FIELD["uid"], 3, 2, 1], own("amount", NUMBER["100"])],
        admin=True) + call(ENDPOINT["stats"], "nobody", [], admin=True)
    # boundary "xYz", a form content type, a PNG, the part named "file", whole
    upload = [0, 1, 0] + raw(b"\x00\x01abcd") + [1, 1]
    seeds["picture_uploaded"] = call(
        ENDPOINT["upload"], "streamer1",
        [own("uid", query=None), own("streamer_token", query=None)], multipart=upload)
    seeds["config_and_watcher_info"] = call(
        ENDPOINT["hy_config"], "streamer2", [own("uid"), own("platformId", 1), [FIELD["roomId"], 4, 1, 1]]) + call(
        ENDPOINT["watcher_info"], "watcher2", [own("uid"), own("platformId", 1), own("roomId", 0)]) + call(
        ENDPOINT["room_tags"], "nobody", [own("platformId", 1), own("roomId", 0)])
    return seeds


# --- service_http -----------------------------------------------------------

def http_seeds():
    # The raw road: a first byte of 0, then what the client sends as it is.
    def raw_request(text):
        return [0] + list(text.encode() if isinstance(text, str) else text)
    login = "POST /dev/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-" \
            "urlencoded\r\nContent-Length: 13\r\n\r\nuid=streamer1"
    seeds = {
        "login": raw_request(login),
        "pipelined_keep_alive": raw_request(
            login + "GET /tulva/draw?platformId=100&roomId=200 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
            "GET /cdn/tags/none.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
        "chunked_form": raw_request(
            "POST /api/v2/get_watcher_info HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked"
            "\r\n\r\n9\r\nplatformI\r\n13\r\nd=100&roomId=200\r\n0\r\n\r\n"),
        "expect_continue_upload": raw_request(
            "POST /api/streamer/upload_image?uid=streamer1&streamer_token=x HTTP/1.1\r\nHost: 1\r\n"
            "Authorization: Session nope\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data;"
            " boundary=b\r\nContent-Length: 8388608\r\n\r\n--b\r\n"),
        "declared_too_long": raw_request(
            "POST /admin/stats HTTP/1.1\r\nHost: 1\r\nX-Admin-Key: fuzz-admin-key\r\n"
            "Content-Length: 1048577\r\n\r\nab"),
        "bad_query": raw_request("GET /tulva/draw?a=%zz&b=%E6 HTTP/1.0\r\n\r\n"),
        # The built road: three requests of pieces (paths of the endpoint table).
        "built_three": [1, 2] + [1, 5, 1, 2, 1, 0, 1, 1, 0, 3] * 3,
    }
    return seeds


def write(target, seeds, binary):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, content in seeds.items():
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(bytes(content) if binary else content.encode())


if __name__ == "__main__":
    write("overlay_messages", overlay_seeds(), True)
    write("lottery_page", lottery_seeds(), True)
    write("script_runner", script_seeds(), False)
    write("pages", pages_seeds(), True)
    write("service_forms", service_seeds(), True)
    write("service_endpoints", endpoint_seeds(), True)
    write("service_http", http_seeds(), True)
