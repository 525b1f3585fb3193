#pragma once
// The texts the updater shows, under their string-table numbers.

namespace velmora {

inline constexpr const char* kUpdateCheckingText = "アップデートチェック中";  // 117
inline constexpr const char* kUpdaterTitle = "Velmora UpDater";  // 118
inline constexpr const char* kUpdateFoundBalloon = "アップデートが検出されました。アプリを再起動して下さい。";  // 128
inline constexpr const char* kUpdateQuestion = "アップデートを検知しました、アップデートを行いますか？";  // 129

}  // namespace velmora
