// The engine's failure messages (GBK texts, kept as escaped bytes) and the
// one place that writes them to the logging facility.
#pragma once

#include <cstdint>
#include <string>

namespace download_messages {

// "下载游戏["
constexpr char kDownloadGame[] = "\xcf\xc2\xd4\xd8\xd3\xce\xcf\xb7[";
// "]失败, 创建DownloadHandler失败"
constexpr char kHandlerFailed[] = "]\xca\xa7\xb0\xdc, \xb4\xb4\xbd\xa8" "DownloadHandler" "\xca\xa7\xb0\xdc";
// "]失败，参数错误"
constexpr char kBadArguments[] = "]\xca\xa7\xb0\xdc\xa3\xac\xb2\xce\xca\xfd\xb4\xed\xce\xf3";
// "]失败，创建目录失败："
constexpr char kMakeFolderFailed[] =
    "]\xca\xa7\xb0\xdc\xa3\xac\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc\xca\xa7\xb0\xdc\xa3\xba";
// "]失败, 下载文件失败："
constexpr char kFileFailed[] = "]\xca\xa7\xb0\xdc, \xcf\xc2\xd4\xd8\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc\xa3\xba";
// "，错误信息："
constexpr char kErrorInfo[] = "\xa3\xac\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2\xa3\xba";
// "]失败, 获取接口数据失败："
constexpr char kFetchFailed[] =
    "]\xca\xa7\xb0\xdc, \xbb\xf1\xc8\xa1\xbd\xd3\xbf\xda\xca\xfd\xbe\xdd\xca\xa7\xb0\xdc\xa3\xba";
// "]失败，无法解析游戏文件的CRC和路径配置数据"
constexpr char kListUnreadable[] =
    "]\xca\xa7\xb0\xdc\xa3\xac\xce\xde\xb7\xa8\xbd\xe2\xce\xf6\xd3\xce\xcf\xb7\xce\xc4\xbc\xfe\xb5\xc4"
    "CRC" "\xba\xcd\xc2\xb7\xbe\xb6\xc5\xe4\xd6\xc3\xca\xfd\xbe\xdd";

// "下载游戏[<id>" + tail
std::string GameMessage(std::int32_t gameId, const char* tail);

// Writes one GBK message to the logging facility at the error level.
void LogError(const std::string& gbkMessage);

}  // namespace download_messages
