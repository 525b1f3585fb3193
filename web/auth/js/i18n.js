// Texts in English and Japanese; the browser's preferred language decides.
const texts = {
  en: {
    menu: "Menu", search: "Search", files: "Files", shares: "Share links", settings: "Settings",
    signOut: "Sign out", location: "Location", filter: "Filter this folder", actions: "Actions",
    upload: "Upload", newFolder: "New folder", download: "Download", rename: "Rename", move: "Move",
    share: "Share", delete: "Delete", name: "Name", size: "Size", date: "Modified", type: "Type",
    dropHere: "Drop files to upload them here", path: "Path", expires: "Expires",
    passwordCol: "Password", noShares: "No share links yet.", status: "Service status",
    mappings: "Folders", folder: "Local folder", public: "Public", displayName: "Display name",
    add: "Add", uploads: "Uploads", close: "Close", previous: "Previous", next: "Next",
    cancel: "Cancel", ok: "OK", empty: "This folder is empty.", noMatch: "Nothing matches the filter.",
    top: "Home", folderName: "Folder name", newName: "New name", moveTo: "Move to folder",
    confirmDelete: "Delete {n} item(s)? This cannot be undone.", deleteOne: "Delete \u201c{name}\u201d? This cannot be undone.",
    deleted: "Deleted.", created: "Folder created.", renamed: "Renamed.", moved: "Moved.",
    exists: "An item with that name already exists.", badName: "Names may not contain / or \\ and may not be . or ..",
    failed: "The server refused: {reason}", offline: "The node cannot be reached.",
    done: "Done", uploading: "Uploading", waiting: "Waiting", cancelled: "Cancelled", retry: "Retry",
    noSpace: "no space left on the disk", tooLarge: "the file is too large", forbidden: "not allowed here",
    notFound: "not found", conflict: "the folder does not exist any more", locked: "the item is locked",
    unauthorized: "you are not signed in", serverError: "the server could not store it",
    tooMany: "too many attempts; wait a moment",
    shareTitle: "Share \u201c{name}\u201d", password: "Password (optional)", expiryDays: "Expires after days (optional)",
    createLink: "Create link", copy: "Copy link", copied: "Link copied.", link: "Link",
    never: "Never", expired: "Expired", yes: "Yes", no: "No", remove: "Remove",
    confirmRemoveShare: "Delete this share link? People who have it can no longer open it.",
    confirmRemoveMapping: "Stop publishing the folder \u201c{name}\u201d? Its files stay on the disk.",
    address: "Address", state: "State", account: "Account", node: "Node", version: "Version",
    available: "Available", unavailable: "Not available", failedState: "Failed",
    sharedWithYou: "Shared with you", sharePassword: "This link is protected by a password.",
    wrongPassword: "The password is not right.", open: "Open", selected: "{n} selected",
    items: "{n} items", searchResults: "Results for \u201c{q}\u201d", noResults: "Nothing found.",
    textTooLarge: "The file is too large to show here; download it instead.",
    cannotShow: "This file cannot be shown here; download it instead.", loading: "Loading\u2026",
    folderType: "Folder", sortBy: "Sort by {col}",
    mail: "Mail", range: "{from}\u2013{to} of {n}", noSubject: "(no subject)", noMoreResults: "No more results.",
    searchMissing: "Desktop search is not installed on this node.",
    searchFailed: "The search engine failed; its index may still be being built. Try again in a moment.",
    mail_from: "From", mail_to: "To", mail_date: "Date", mail_subject: "Subject",
  },
  ja: {
    menu: "メニュー", search: "検索", files: "ファイル", shares: "共有リンク", settings: "設定",
    signOut: "サインアウト", location: "場所", filter: "このフォルダーを絞り込む", actions: "操作",
    upload: "アップロード", newFolder: "新しいフォルダー", download: "ダウンロード", rename: "名前の変更",
    move: "移動", share: "共有", delete: "削除", name: "名前", size: "サイズ", date: "更新日時", type: "種類",
    dropHere: "ここにファイルをドロップしてアップロード", path: "パス", expires: "有効期限",
    passwordCol: "パスワード", noShares: "共有リンクはまだありません。", status: "サービスの状態",
    mappings: "フォルダー", folder: "ローカルフォルダー", public: "公開", displayName: "表示名",
    add: "追加", uploads: "アップロード", close: "閉じる", previous: "前へ", next: "次へ",
    cancel: "キャンセル", ok: "OK", empty: "このフォルダーは空です。", noMatch: "絞り込みに一致する項目はありません。",
    top: "ホーム", folderName: "フォルダー名", newName: "新しい名前", moveTo: "移動先フォルダー",
    confirmDelete: "{n} 個の項目を削除しますか？元に戻せません。", deleteOne: "「{name}」を削除しますか？元に戻せません。",
    deleted: "削除しました。", created: "フォルダーを作成しました。", renamed: "名前を変更しました。", moved: "移動しました。",
    exists: "同じ名前の項目がすでにあります。", badName: "名前に / や \\ は使えません。. と .. も使えません。",
    failed: "サーバーが拒否しました: {reason}", offline: "ノードに接続できません。",
    done: "完了", uploading: "アップロード中", waiting: "待機中", cancelled: "キャンセルしました", retry: "再試行",
    noSpace: "ディスクの空き容量がありません", tooLarge: "ファイルが大きすぎます", forbidden: "ここでは許可されていません",
    notFound: "見つかりません", conflict: "フォルダーがもうありません", locked: "項目はロックされています",
    unauthorized: "サインインしていません", serverError: "サーバーが保存できませんでした",
    tooMany: "試行が多すぎます。しばらく待ってください",
    shareTitle: "「{name}」を共有", password: "パスワード（任意）", expiryDays: "有効日数（任意）",
    createLink: "リンクを作成", copy: "リンクをコピー", copied: "リンクをコピーしました。", link: "リンク",
    never: "無期限", expired: "期限切れ", yes: "はい", no: "いいえ", remove: "削除",
    confirmRemoveShare: "この共有リンクを削除しますか？リンクを知っている人も開けなくなります。",
    confirmRemoveMapping: "フォルダー「{name}」の公開をやめますか？ファイルはディスクに残ります。",
    address: "アドレス", state: "状態", account: "アカウント", node: "ノード", version: "バージョン",
    available: "利用可能", unavailable: "利用不可", failedState: "失敗",
    sharedWithYou: "共有されたファイル", sharePassword: "このリンクはパスワードで保護されています。",
    wrongPassword: "パスワードが違います。", open: "開く", selected: "{n} 個を選択",
    items: "{n} 項目", searchResults: "「{q}」の検索結果", noResults: "見つかりませんでした。",
    textTooLarge: "ファイルが大きすぎて表示できません。ダウンロードしてください。",
    cannotShow: "このファイルはここでは表示できません。ダウンロードしてください。", loading: "読み込み中…",
    folderType: "フォルダー", sortBy: "{col}で並べ替え",
    mail: "メール", range: "{n} 件中 {from}\u2013{to} 件", noSubject: "（件名なし）", noMoreResults: "これ以上の結果はありません。",
    searchMissing: "このノードにはデスクトップ検索がインストールされていません。",
    searchFailed: "検索エンジンでエラーが発生しました。索引の作成中かもしれません。しばらくしてからもう一度お試しください。",
    mail_from: "差出人", mail_to: "宛先", mail_date: "日付", mail_subject: "件名",
  },
};

export const lang = (navigator.languages && navigator.languages[0] || navigator.language || "en")
  .toLowerCase().startsWith("ja") ? "ja" : "en";

export function t(key, values) {
  let text = texts[lang][key] ?? texts.en[key] ?? key;
  if (values)
    text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  return text;
}

// Fills the static texts of the page: data-t (content), data-t-label, data-t-placeholder.
export function translatePage(root = document) {
  document.documentElement.lang = lang;
  for (const element of root.querySelectorAll("[data-t]"))
    element.textContent = t(element.dataset.t);
  for (const element of root.querySelectorAll("[data-t-label]")) {
    element.setAttribute("aria-label", t(element.dataset.tLabel));
    element.title = t(element.dataset.tLabel);
  }
  for (const element of root.querySelectorAll("[data-t-placeholder]"))
    element.placeholder = t(element.dataset.tPlaceholder);
}
