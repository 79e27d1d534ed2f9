#include "wire/nickname.h"

#include "base/utf8.h"

void check_nickname(std::string_view name) {
    if (trimmed(name).empty()) throw PacketError("加入请求缺少有效的昵称");
    if (code_points(name) > MAX_NICKNAME_CHARS)
        throw PacketError("昵称超过" + std::to_string(MAX_NICKNAME_CHARS) + "个字符");
    if (has_control_character(name)) throw PacketError("昵称含有控制字符");
}
