/*
 * Keeps the screens' wording and the characters the font must cover in step by deriving both from
 * one macro list. The list takes another macro, X, and applies it to each row's name and text.
 * Here it is expanded into string constants in `texts`; screen_texts.cpp expands it again into an
 * array, from which `screen_texts_code_points()` gathers the characters. A new row therefore
 * reaches both without further edits, while a non-ASCII character shown from outside the table is
 * covered only if some row happens to contain it.
 */
#pragma once
// Every fixed text the screens show, in one table: the screens use these names, and the
// font is chosen so that it holds every code point of the table.
#include <string>

#define TILORA_SCREEN_TEXTS(X)                                           \
    /* menu */                                                           \
    X(TITLE, "Tilora游戏")                                               \
    X(SINGLE_MODE, "单人模式")                                           \
    X(NETWORK_MODE, "双人联机")                                          \
    X(LOCAL_MODE, "本地双人")                                            \
    X(QUIT_GAME, "退出游戏")                                             \
    X(HELP_HEADING, "游戏说明:")                                         \
    X(HELP_SINGLE, "单人模式: 使用方向键/WASD移动方块")                  \
    X(HELP_DUAL, "双人模式: 局域网联机或本地游戏")                       \
    X(HELP_GOAL, "目标: 合成Tilora方块")                                 \
    X(HELP_MOTTO, "合作or友尽，由你决定")                                \
    /* play screen and game-over veil */                                 \
    X(SCORE_PREFIX, "分数: ")                                            \
    X(BEST_SCORE_PREFIX, "最高分: ")                                     \
    X(SINGLE_PROMPT, "使用方向键/WASD移动方块")                          \
    X(PLAYER1_PROMPT, "玩家1: 使用方向键/WASD移动方块")                  \
    X(PLAYER2_PROMPT, "玩家2: 点击格子放置数字")                         \
    X(PLAYER2_SELECTED, "玩家2: 已选择位置, 按2/4放置数字")              \
    X(GAME_OVER_NOTICE, "游戏结束!")                                     \
    X(BACK_TO_MENU, "返回菜单")                                          \
    X(RESTART, "重新开始")                                               \
    X(LOST_LINK_NOTICE, "与房主的连接已断开")                            \
    X(RECONNECTING_NOTICE, "正在重新连接…")                              \
    X(WAITING_PREFIX, "等待 ")                                           \
    X(WAITING_SUFFIX, " 重新连接…")                                      \
    /* connection screen and its notices */                              \
    X(CONNECT_TITLE, "连接服务器")                                       \
    X(NICKNAME_BOX, "输入你的昵称")                                      \
    X(ADDRESS_BOX, "输入房间IP")                                         \
    X(CREATE_ROOM, "创建房间")                                           \
    X(CONFIRM, "确认")                                                   \
    X(CANCEL, "取消")                                                    \
    X(ADDRESS_MISSING, "请输入服务器IP")                                 \
    X(JOINING_NOTICE, "正在连接…")                                       \
    X(JOIN_FAILED, "连接失败：")                                         \
    X(NO_REPLY, "连接失败：无响应")                                      \
    X(UNKNOWN_REPLY, "连接失败：未知响应")                               \
    X(JOIN_TIMED_OUT, "连接失败：连接超时")                              \
    X(NAME_TAKEN, "昵称已被使用")                                        \
    X(UNKNOWN_ERROR, "未知错误")                                         \
    X(CREATE_ROOM_FAILED, "创建房间失败：")                              \
    /* why a join failed: what the host's reply or its room table held */ \
    X(CANCELLED, "已取消")                                               \
    X(REPLY_NOT_OBJECT, "回复不是对象")                                  \
    X(PAYLOAD_NOT_OBJECT, "payload 不是对象")                            \
    X(PACKET_TOO_LONG_PREFIX, "数据包超过")                              \
    X(TABLE_NOT_OBJECT, "玩家表不是对象")                                \
    X(ROSTER_NOT_LIST, "房间名单不是列表")                               \
    X(ROSTER_TOO_LONG_PREFIX, "房间名单超过")                            \
    X(ROSTER_NOT_TEXT, "房间名单含非文本")                               \
    X(ROSTER_NAME_PREFIX, "房间名单：")                                  \
    X(SEAT_NOT_TEXT, "座位既非文本也非空")                               \
    X(SEAT_NAME_PREFIX, "座位：")                                        \
    X(NICKNAME_MISSING, "加入请求缺少有效的昵称")                        \
    X(NICKNAME_TOO_LONG_PREFIX, "昵称超过")                              \
    X(CHARACTERS_SUFFIX, "个字符")                                       \
    X(NICKNAME_CONTROL, "昵称含有控制字符")                              \
    X(SEARCHING_ROOMS, "正在寻找局域网房间…")                            \
    X(HEAD_COUNT_SUFFIX, "人")                                           \
    /* room screen and its notices */                                    \
    X(CURRENT_ADDRESS, "当前ip:")                                        \
    X(PLAYER1_ROLE, "玩家1: 移动方块合成Tilora")                         \
    X(PLAYER2_ROLE, "玩家2: 放置数字阻止玩家1合成Tilora")                \
    X(AWAY_SUFFIX, "（掉线）")                                           \
    X(SEAT_EMPTY, "未选择")                                              \
    X(TAKE_SEAT, "选择")                                                 \
    X(LEAVE_SEAT, "取消选择")                                            \
    X(SEAT_TAKEN, "已被选择")                                            \
    X(START_GAME, "开始游戏")                                            \
    X(SEAT_TAKEN_NOTICE, "该位置已被其他玩家选择！")                     \
    X(NEED_TWO_PLAYERS, "需要满2人才能开始游戏")                         \
    /* default nickname and the frame-time readout's characters */       \
    X(NICKNAME_PREFIX, "玩家_")                                          \
    X(FRAME_TIME_CHARACTERS, "mspt: 0123456789.")

namespace texts {
// Turns a row into a constant: TITLE becomes `inline constexpr const char* TITLE = "Tilora游戏";`.
// With `inline`, the sources that include this header share one definition of each constant. Two
// rows with the same name would define it twice, which stops the build.
#define TILORA_SCREEN_TEXT(name, text) inline constexpr const char* name = text;
// The expansion sits inside the namespace so that short names such as CONFIRM or CANCEL do not
// land in the global one. The helper macro is removed right after, as screen_texts.cpp defines the
// same name with a different body; the table macro has to stay defined for it.
TILORA_SCREEN_TEXTS(TILORA_SCREEN_TEXT)
#undef TILORA_SCREEN_TEXT
}  // namespace texts

// Every code point of the table, plus printable ASCII for scores, addresses, nicknames
// and error texts; sorted, each once.
const std::u32string& screen_texts_code_points();
