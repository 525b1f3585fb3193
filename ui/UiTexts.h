/*
 * Holds the desktop windows' user-visible texts as inline constexpr C strings, so every file that
 * includes the header shares one definition of each. The Japanese texts are UTF-8 literals passed
 * straight to GTK and libnotify calls. Texts with a line break in them show as several lines in a
 * message box, and the trailing number comments are left exactly as they stand.
 */
#pragma once
// The texts the desktop windows show, in one place, under the numbers of the program's
// string table.

namespace velmora::ui::text {

// Also the tray indicator's title.
inline constexpr const char* kAppTitle = "VelmoraDesk";                                   // 116
inline constexpr const char* kSignupTitle = "VelmoraDesk - サインアップ";                 // 102
inline constexpr const char* kSignupQuit = "サインアップの途中ですが終了してもよろしいですか？";  // 103
inline constexpr const char* kInfoTitle = "VelmoraDesk - サインアップキーの送信";         // 104
inline constexpr const char* kMailSendFailed = "メールアドレスの送信に失敗しました。";   // 105
inline constexpr const char* kMailMissing = "メールアドレスが入力されていません。";      // 106
inline constexpr const char* kMailInvalid = "メールアドレスの形式が不正です。";          // 107
inline constexpr const char* kMailTaken = "入力したメールアドレスは既に登録されています。";  // 108
inline constexpr const char* kSignupFailed = "予期せぬエラーが発生したため、サインアップに失敗しました。";  // 109
// The embedded \n splits the message into two lines; kKeyExpired and kLogInFailed do the same.
inline constexpr const char* kWrongKey =
    "サインアップキーが間違っています。\nメール本文中のサインアップキーを再度ご確認ください。";  // 110
inline constexpr const char* kKeyOrPasswordMissing = "サインアップキー、またはパスワードが入力されていません。";  // 111
inline constexpr const char* kKeyExpired =
    "サインアップキーの有効期限が切れています。\n最初からやり直して新しいサインアップキーを取得してください。";  // 112
inline constexpr const char* kLogInFailed = "認証に失敗しました。\nメールアドレスかパスワードが間違っています。";  // 113
inline constexpr const char* kNoSearchEngine = "Google Desktop Search がインストールされていません。";  // 119
inline constexpr const char* kLocationChangeFailed = "地域変更に失敗";      // 120
inline constexpr const char* kNodeChangeFailed = "ノード名変更に失敗";      // 121
inline constexpr const char* kPasswordChangeFailed = "パスワード変更に失敗";  // 122
inline constexpr const char* kChooseMyStorage = "MyStorage フォルダの選択";      // 123
inline constexpr const char* kChoosePublicHtml = "public_html フォルダの選択";   // 124
inline constexpr const char* kSaved = "設定を保存しました。";                    // 125
inline constexpr const char* kSaveChanges = "変更があります、保存しますか ?";    // 126
// Ends in a label after a line break, so the text reads as the lead-in to whatever is put after
// it.
inline constexpr const char* kConnected = "接続完了\n接続アドレス：";           // 127
inline constexpr const char* kUpdateFound = "アップデートが検出されました。アプリを再起動して下さい。";  // 128
inline constexpr const char* kShareIdInvalid =
    "public_htmlを共有ディスクとして使用する場合の ID/password が無効な文字列です";  // 130
// Starts with a line break, so when appended to another text it forms a line of its own.
inline constexpr const char* kUpnpUsable = "\nUPnP機能を使用できます。";  // 131
// This entry and every one after it carry no string-table number.
inline constexpr const char* kQuitQuestion = "終了してもいいですか？";
// The quit item of the tray menu.
inline constexpr const char* kTrayQuit = "アプリの終了";

// Without an account service the wizard sets the account up on this machine alone.
inline constexpr const char* kNoAccountService =
    "アカウントサービスが設定されていません。\nこのコンピュータだけでアカウントを設定してください。";
// Used when the wizard sets the account up on this machine alone and one of its three fields is
// left empty.
inline constexpr const char* kLocalSetupIncomplete = "メールアドレス、パスワード、ノード名をすべて入力してください。";
// A configured account service that does not answer leaves the setting unchanged.
inline constexpr const char* kServiceUnreachable = "アカウントサービスに接続できませんでした。";

inline constexpr const char* kAboutVersion = "VelmoraDeskTop Version 1.0.0.0";
inline constexpr const char* kAboutLine = "フォルダをブラウザと WebDAV クライアントに公開します。";

// The maker's pages the window opens in the browser.
inline constexpr const char* kSiteUri = "https://velmoradesk.example/";
inline constexpr const char* kSupportUri = "https://velmoradesk.example/support/";

}  // namespace velmora::ui::text
