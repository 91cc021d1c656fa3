#pragma once

// Service endpoints (built once per page load for the host's environment
// level), the cache keys pages share, participation markers, and the texts
// that more than one page shows.

#include <string>
#include <vector>

#include "platform/host.h"

namespace tulva {

// The endpoint table of one loaded page. Member names are the constants'
// documented names so that a reader finds each address by its name.
struct Endpoints {
  std::string TULVA_HTTP_HEAD;
  std::string TULVA_HTTP_CONFIG;
  std::string TULVA_HTTP_GET_LIST_ONLINE;
  std::string TULVA_HTTP_GET_RESOURCE_LIST;
  std::string TULVA_HTTP_DELETE_RESOURCE;
  std::string TULVA_HTTP_GET_SPECIFIC;
  std::string TULVA_HTTP_POST_SPECIFIC;
  std::string TULVA_HTTP_POST_SPECIFIC_TAG;
  std::string TULVA_HTTP_DELETE_SPECIFIC;
  std::string TULVA_HTTP_GET_SPECIFIC_HISTORY;
  std::string TULVA_HTTP_GET_PARTICIPATE_HISTORY;
  std::string TULVA_HTTP_GET_PARTICIPATE_REWARD_HISTORY;
  std::string TULVA_HTTP_MODIFY_SPECIFIC;
  std::string TULVA_HTTP_SET_SPECIFIC_REWARD;
  // The streamer's hand draw of a lottery (the lottery page's draw button).
  std::string TULVA_HTTP_DRAW_LOTTERY;
  std::string TULVA_HTTP_GET_LIST_HISTORY;
  std::string TULVA_HTTP_GET_IMAGE_SIGNATURE;
  std::string TULVA_HTTP_UPLOAD_IAMGE;
  std::string TULVA_ACTIVE_HTTP_GET_WATCHER_INFO;
  std::string TULVA_HTTP_GET_STREAMER_LIST;
  std::string TULVA_HTTP_GET_PARTICIPATE;
  std::string TULVA_HTTP_POST_PARTICIPATE;
  std::string TULVA_HTTP_GET_INTERACTION_RESULT;

  static Endpoints forLevel(const platform::Settings& settings, int environmentLevel);
};

// Cache keys. A key's text is its constant's name: distinct from every other
// key and from the two marker prefixes, and readable in a cache dump.
namespace keys {
#define TULVA_KEY(name) inline constexpr const char* name = #name
TULVA_KEY(TULVA_ACTIVE_STREAMER_ID);
TULVA_KEY(TULVA_ACTIVE_USER_LOGIN);
TULVA_KEY(TULVA_ACTIVE_USER_FOLLOWED);
TULVA_KEY(TULVA_ACTIVE_USER_NICK_NAME);
TULVA_KEY(TULVA_ACTIVE_USER_AVATAR);
TULVA_KEY(TULVA_ACTIVE_USER_PLATFROM_LEVEL);
TULVA_KEY(TULVA_ACTIVE_USER_ROOM_LEVEL);
TULVA_KEY(TULVA_ACTIVE_USER_WATCHER_TOKEN);
TULVA_KEY(TULVA_CONFIG_STREAMER_TOKEN);
TULVA_KEY(TULVA_CONFIG_ISNEETAUDIT);
TULVA_KEY(TULVA_CONFIG_RESOURCE_TYPE);
TULVA_KEY(TULVA_CONFIG_PAYCURRENCY_MARK);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_USER_MARK);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_USER_COMMENT);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_USER_ROTE);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_USER_LEVELMAX);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_FANS_MARK);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_FANS_COMMENT);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_FANS_ROTE);
TULVA_KEY(TULVA_CONFIG_WATCHERLEVEL_FANS_LEVELMAX);
TULVA_KEY(TULVA_AGAIN_EDIT);
TULVA_KEY(TULVA_HISTORY_SELECTED_ID);
TULVA_KEY(TULVA_HISTORY_VOTE_SELECTED_ID);
TULVA_KEY(TULVA_HISTORY_USER_LIST_TITLE);
TULVA_KEY(TULVA_HISTORY_USER_LIST_DRAW);
#undef TULVA_KEY

inline constexpr const char* kVoteMarkerPrefix = "huyu_vote_";
inline constexpr const char* kRiddleMarkerPrefix = "huyu_riddle_";

// Every named key, for tools that refer to keys by name.
const std::vector<std::string>& all();
// The eight keys the overlay clears at its start.
const std::vector<std::string>& overlayKeys();
// The twelve keys the console clears at its start.
const std::vector<std::string>& consoleKeys();
}  // namespace keys

// The text of the logged-in user's `uid`, or "" when nobody (or nobody with
// an id) is logged in.
std::string loggedInUid(const platform::Host& host);

// Participation markers: "huyu_vote_<id>_<uid>" holding the time of writing
// in whole seconds. Nothing is written for an empty user id.
std::string markerKey(const std::string& prefix, const std::string& tagId, const std::string& uid);
void writeMarker(platform::Host& host, const std::string& prefix, const std::string& tagId,
                 const std::string& uid);
// Deletes, in one batch, every marker under `prefix` older than 24 hours;
// does nothing without the host's prefix read (or batch delete).
void sweepMarkers(platform::Host& host, const std::string& prefix);

// Deletes `keys` in one batch when the host offers batch delete.
void clearKeys(platform::Host& host, const std::vector<std::string>& keys);

// Texts shared by several pages.
namespace str {
inline constexpr const char* TULVA_NET_POST_SPECIFIC_500 = "该资源已被删除";
inline constexpr const char* TULVA_NET_POST_SPECIFIC_501 = "当前互动已满，请删除后再新建";
inline constexpr const char* TULVA_NET_POST_SPECIFIC_TAG_500 = "资源未通过审核";
inline constexpr const char* TULVA_NET_POST_SPECIFIC_TAG_501 = "请先将当前投放热点下线";
inline constexpr const char* TULVA_INTERACTION_RECORD_TEXT = "历史记录";
inline constexpr const char* TULVA_INTERACTION_CENTER_TEXT = "选择互动玩法";
inline constexpr const char* TULVA_INTERACTION_NO_GAME_TEXT = "当前暂无可用互动";
inline constexpr const char* TULVA_EXIST_OFFICIAL_TEXT = "官方";
inline constexpr const char* TULVA_EXIST_AUDIT_REFUSED_TEXT = "审核拒绝";
inline constexpr const char* TULVA_EXIST_AUDIT_THROUGH_TEXT = "审核通过";
inline constexpr const char* TULVA_EXIST_AUDIT_REVIEW_TEXT = "审核中";
inline constexpr const char* TULVA_EXIST_VOTE_TEXT = "投票";
inline constexpr const char* TULVA_EXIST_DRAW_TEXT = "抽奖";
inline constexpr const char* TULVA_EXIST_RADDLE_TEXT = "猜字谜";
inline constexpr const char* TULVA_EXIST_LIKE_TEXT = "点赞";
inline constexpr const char* TULVA_EXIST_DELETE_HINT_TEXT = "当前互动已满，请删除后再新建";
inline constexpr const char* TULVA_EXIST_DELETE_TEXT = "删除";
inline constexpr const char* TULVA_CONGIF_VOTE_TEXT = "投票配置";
inline constexpr const char* TULVA_CONGIF_DRAW_TEXT = "抽奖配置";
inline constexpr const char* TULVA_CONGIF_RIDDLE_TEXT = "猜字谜配置";
inline constexpr const char* TULVA_CONGIF_EDIT_TEXT = "重新编辑";
inline constexpr const char* TULVA_CONFIG_SAVE_TEXT = "保存";
inline constexpr const char* TULVA_CONFIG_SUBMIT_AUDIT_TEXT = "提交审核";
inline constexpr const char* TULVA_CONFIG_UPLOAD_PIC_HINT = "图片上传失败";
inline constexpr const char* TULVA_CONGIF_VOTE_STYLE_NAME = "选择皮肤";
inline constexpr const char* TULVA_CONGIF_VOTE_STYLE = "扁平风";
inline constexpr const char* TULVA_CONGIF_VOTE_DISPLAY_NAME = "显示方式";
inline constexpr const char* TULVA_CONGIF_VOTE_DISPLAY_NUMBER = "数字";
inline constexpr const char* TULVA_CONGIF_VOTE_DISPLAY_PERCENT = "百分比";
inline constexpr const char* TULVA_CONGIF_VOTE_ADD = "添加选项";
inline constexpr const char* TULVA_CONGIF_VOTE_TITLE_NAME = "投票标题";
inline constexpr const char* TULVA_CONGIF_VOTE_TITLE_HINT = "请输入投票标题,最多15个汉字";
inline constexpr const char* TULVA_CONGIF_VOTE_PRICE = "投票价格";
inline constexpr const char* TULVA_CONGIF_PRICE_HINT = "输入0即免费";
inline constexpr const char* TULVA_CONGIF_VOTE_OPTION = "选项";
inline constexpr const char* TULVA_CONGIF_VOTE_OPTION_HINT = "请输入选项名称";
inline constexpr const char* TULVA_CONFIG_START_AD = "开启互动";
inline constexpr const char* TULVA_CONFIG_CONTINUE_AD = "继续互动";
inline constexpr const char* TULVA_CONGIF_DRAW_TITLE_TEXT = "抽奖标题";
inline constexpr const char* TULVA_CONGIF_DRAW_NUMBER_TEXT = "抽奖人数";
inline constexpr const char* TULVA_CONGIF_DRAW_PRICE_TEXT = "抽奖价格";
inline constexpr const char* TULVA_CONGIF_DRAW_CONDITION_TEXT = "抽奖条件";
inline constexpr const char* TULVA_CONGIF_DRAW_WAY_TEXT = "开奖方式";
inline constexpr const char* TULVA_CONGIF_DRAW_PROMPT_TEXT =
    "开奖后中奖观众会收到通知,请及时发放奖品";
inline constexpr const char* TULVA_CURRENCY = "萤币";
inline constexpr const char* TULVA_CONGIF_LIKE_TITLE_TEXT = "点赞标题";
inline constexpr const char* TULVA_CONGIF_LIKE_TITLE_HINT = "请输入点赞标题,最多15个字";
inline constexpr const char* TULVA_CONGIF_RIDDLE_TITLE_TEXT = "谜面";
inline constexpr const char* TULVA_CONGIF_RIDDLE_TITLE_HINT = "请输入谜面,最多15个字";
inline constexpr const char* TULVA_CONGIF_RIDDLE_ANSWER_TEXT = "谜底";
inline constexpr const char* TULVA_CONGIF_RIDDLE_ANSWER_HINT = "请输入谜底,最多10个字";
inline constexpr const char* TULVA_CONGIF_RIDDLE_PROMPT = "观众猜中谜底即答对,谜底提示会展示给观众";
inline constexpr const char* TULVA_CONGIF_RIDDLE_HINT_TEXT = "谜底提示";
inline constexpr const char* TULVA_CONGIF_RIDDLE_HINT = "如:打一字,最多8个字";
inline constexpr const char* TULVA_CONGIF_RIDDLE_PRICE_TEXT = "猜谜价格";
}  // namespace str

}  // namespace tulva
