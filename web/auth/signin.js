// The sign-in form of the web interface, and signing out.
//
// Signing in keeps Base64("account:password") in the cookie "sessid", which the node reads
// as Basic credentials on every request of the page, checks it with one request, and then
// registers a web session ("vn.auth.tellSessId") whose id links can carry as ";sessid="
// where no cookie goes along (a download opened elsewhere, a player's requests).
//
// The form is shown at /<node>/MyStorage/login.html: requests made from that page carry it
// as their referer, which is what opens a node's local port to the internet when the node
// forwards a router port to it. The address the person asked for is kept in the history
// entry, and the page goes there once signed in.

const COOKIE = 'sessid';
const LOGIN_PAGE = '/MyStorage/login.html';
// Idle time after which the node forgets the session; it stays alive while it is used.
const SESSION_IDLE_SECONDS = 4 * 60 * 60;
// The node's session ids: this many characters of this alphabet.
const SESSION_ID_LENGTH = 16;
const SESSION_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY';

const TEXTS = {
  en: {
    title: (node) => `Sign in to ${node}`,
    shareNote: 'This site is shared. Enter the access ID and password you were given.',
    account: 'E-mail address',
    accessId: 'Access ID',
    password: 'Password',
    showPassword: 'Show password',
    submit: 'Sign in',
    busy: 'Signing in…',
    wrongAccount: 'The e-mail address or password is wrong.',
    wrongAccessId: 'The access ID or password is wrong.',
    throttled: (seconds) => `Too many attempts. Wait ${seconds} s and try again.`,
    unreachable: 'The node did not answer. Check the connection and try again.',
    failed: (status) => `The node could not check the sign-in (status ${status}).`,
  },
  ja: {
    title: (node) => `${node} にサインイン`,
    shareNote: 'このサイトは共有されています。お知らせしたアクセスIDとパスワードを入力してください。',
    account: 'メールアドレス',
    accessId: 'アクセスID',
    password: 'パスワード',
    showPassword: 'パスワードを表示',
    submit: 'サインイン',
    busy: 'サインインしています…',
    wrongAccount: 'メールアドレスまたはパスワードが違います。',
    wrongAccessId: 'アクセスIDまたはパスワードが違います。',
    throttled: (seconds) => `試行回数が多すぎます。${seconds} 秒待ってからもう一度お試しください。`,
    unreachable: 'ノードから応答がありません。接続を確認してもう一度お試しください。',
    failed: (status) => `サインインを確認できませんでした（ステータス ${status}）。`,
  },
};

function texts() {
  const languages = navigator.languages?.length ? navigator.languages : [navigator.language || 'en'];
  return String(languages[0]).toLowerCase().startsWith('ja') ? TEXTS.ja : TEXTS.en;
}

// The node's name from the page's script block, or from the address when the page has none.
function nodeName() {
  if (typeof globalThis.g_node === 'string' && globalThis.g_node) return globalThis.g_node;
  return decodeURIComponent(location.pathname.split('/')[1] || '');
}

function nodePath(node = nodeName()) {
  return `/${encodeURIComponent(node)}/`;
}

// The public site with "SharePublic" on asks for the share's access ID instead of the account.
function asksForAccessId() {
  return globalThis.g_signinId === 'share';
}

function sessionKey(node = nodeName()) {
  return `velmora.session.${node}`;
}

// The web session registered at sign-in, for links that carry ";sessid="; empty when none.
export function currentSessionId() {
  try {
    return localStorage.getItem(sessionKey()) || '';
  } catch {
    return '';
  }
}

function base64OfText(text) {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function setCredentialsCookie(value, maxAge) {
  const secure = location.protocol === 'https:' ? '; Secure' : '';
  const age = maxAge === undefined ? '' : `; Max-Age=${maxAge}`;
  document.cookie = `${COOKIE}=${value}; Path=${nodePath()}; SameSite=Strict${age}${secure}`;
}

function clearCredentialsCookie() {
  setCredentialsCookie('', 0);
}

function newSessionId() {
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that
  // every character is equally likely.
  const limit = 256 - (256 % SESSION_ALPHABET.length);
  let id = '';
  while (id.length < SESSION_ID_LENGTH) {
    for (const byte of crypto.getRandomValues(new Uint8Array(SESSION_ID_LENGTH))) {
      if (byte < limit && id.length < SESSION_ID_LENGTH) id += SESSION_ALPHABET[byte % SESSION_ALPHABET.length];
    }
  }
  return id;
}

// A request of the page's own: the node answers a failed sign-in with 401 and no dialog.
function call(query) {
  return fetch(`${nodePath()}do?${new URLSearchParams(query)}`, {
    credentials: 'same-origin',
    cache: 'no-store',
    headers: { 'X-Requested-With': 'XMLHttpRequest' },
  });
}

async function registerSession(account) {
  // An id that someone else happens to hold (409) is drawn again, once.
  for (let attempt = 0; attempt < 2; ++attempt) {
    const id = newSessionId();
    const answer = await call({ action: 'vn.auth.tellSessId', sessid: id, timeout: SESSION_IDLE_SECONDS, account });
    if (answer.ok) {
      localStorage.setItem(sessionKey(), id);
      return;
    }
    if (answer.status !== 409) return;
  }
}

// Where to go once signed in: the address the person asked for.
function wantedAddress() {
  const wanted = history.state?.velmoraWanted;
  return typeof wanted === 'string' && wanted.startsWith(nodePath()) ? wanted : '';
}

// Shows the form at the login page's address, keeping the address asked for in the history
// entry (it survives a reload of the sign-in page). The public site has no login page.
function moveToLoginPage() {
  if (asksForAccessId()) return;
  const login = `${nodePath()}${LOGIN_PAGE.slice(1)}`;
  if (location.pathname === login) return;
  const wanted = location.pathname + location.search + location.hash;
  const state = history.state && typeof history.state === 'object' ? history.state : {};
  history.replaceState({ ...state, velmoraWanted: wanted }, '', login);
}

function element(tag, attributes = {}, children = []) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'text') made.textContent = value;
    else made.setAttribute(name, value);
  }
  for (const child of children) made.append(child);
  return made;
}

function loadStyle() {
  const href = new URL('./signin.css', import.meta.url).href;
  if ([...document.querySelectorAll('link[rel=stylesheet]')].some((link) => link.href === href)) return;
  document.head.append(element('link', { rel: 'stylesheet', href }));
}

// Shows the sign-in form in root and signs in with what is entered. Once signed in, the page
// goes to the address that was asked for.
export function mountSignIn(root) {
  if (!root) throw new Error('mountSignIn needs the element to show the form in');
  if (root.querySelector('[data-testid=signin-form]')) return;
  const say = texts();
  const node = nodeName();
  const accessId = asksForAccessId();
  loadStyle();
  moveToLoginPage();
  document.documentElement.lang = say === TEXTS.ja ? 'ja' : 'en';
  document.title = say.title(node);

  const account = element('input', {
    id: 'signin-account', name: 'username', 'data-testid': 'signin-account', required: '',
    type: accessId ? 'text' : 'email', autocomplete: 'username', autocapitalize: 'none', spellcheck: 'false',
    inputmode: accessId ? 'text' : 'email',
  });
  const password = element('input', {
    id: 'signin-password', name: 'password', 'data-testid': 'signin-password', required: '',
    type: 'password', autocomplete: 'current-password',
  });
  const reveal = element('input', { id: 'signin-reveal', type: 'checkbox' });
  reveal.addEventListener('change', () => { password.type = reveal.checked ? 'text' : 'password'; });
  const submit = element('button', { type: 'submit', 'data-testid': 'signin-submit', text: say.submit });
  const message = element('p', {
    class: 'vd-signin-message', role: 'alert', 'aria-live': 'assertive', 'data-testid': 'signin-message',
  });
  const heading = element('h1', { id: 'signin-title', text: say.title(node) });
  const form = element('form', {
    class: 'vd-signin-form', method: 'post', action: '', 'data-testid': 'signin-form', 'aria-labelledby': 'signin-title',
    novalidate: '',
  }, [
    heading,
    ...(accessId ? [element('p', { class: 'vd-signin-note', text: say.shareNote })] : []),
    element('label', { for: 'signin-account', text: accessId ? say.accessId : say.account }),
    account,
    element('label', { for: 'signin-password', text: say.password }),
    password,
    element('label', { class: 'vd-signin-reveal', for: 'signin-reveal' }, [reveal, say.showPassword]),
    submit,
    message,
  ]);

  let waitTimer = 0;
  function show(text) {
    message.textContent = text;
    message.hidden = !text;
  }
  function setBusy(busy) {
    submit.disabled = busy;
    submit.textContent = busy ? say.busy : say.submit;
    form.setAttribute('aria-busy', String(busy));
  }
  // The node refuses further attempts for a while; the button waits as long, counting down.
  function waitBeforeRetry(seconds) {
    clearInterval(waitTimer);
    let left = seconds;
    submit.disabled = true;
    show(say.throttled(left));
    waitTimer = setInterval(() => {
      left -= 1;
      if (left > 0) {
        show(say.throttled(left));
        return;
      }
      clearInterval(waitTimer);
      submit.disabled = false;
      show('');
    }, 1000);
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!account.value || !password.value) {
      (account.value ? password : account).focus();
      return;
    }
    show('');
    setBusy(true);
    setCredentialsCookie(base64OfText(`${account.value}:${password.value}`));
    let answer;
    try {
      answer = await call({ action: 'vn.file.getList', path: nodePath(node), rformat: 'JSON' });
    } catch {
      clearCredentialsCookie();
      setBusy(false);
      show(say.unreachable);
      return;
    }
    if (!answer.ok) {
      clearCredentialsCookie();
      setBusy(false);
      if (answer.status === 429) {
        waitBeforeRetry(Math.max(1, Number.parseInt(answer.headers.get('Retry-After') || '1', 10) || 1));
      } else if (answer.status === 401) {
        show(accessId ? say.wrongAccessId : say.wrongAccount);
        password.select();
        password.focus();
      } else {
        show(say.failed(answer.status));
      }
      return;
    }
    // The share's visitors have no session to register: only the account may.
    if (!accessId) {
      try {
        await registerSession(account.value);
      } catch {
        // Signed in all the same: the cookie carries the credentials.
      }
    }
    goOn();
  });

  show('');
  root.replaceChildren(element('main', { class: 'vd-signin' }, [form]));
  root.hidden = false;
  (account.value ? password : account).focus();
  resumeIfSignedIn();
}

function goOn() {
  const wanted = wantedAddress();
  if (wanted) location.replace(wanted);
  else location.reload();
}

function hasCredentialsCookie() {
  return document.cookie.split(';').some((piece) => piece.trim().startsWith(`${COOKIE}=`) && piece.trim().length > 7);
}

// A link from another site opens the node without the cookie (it is SameSite=Strict), so a
// person who is signed in meets the form all the same. When the cookie still holds good
// credentials, the page goes on by itself, once: a second visit within a few seconds
// means the node wants the form after all.
async function resumeIfSignedIn() {
  if (!hasCredentialsCookie()) return;
  const key = `velmora.signin.resumed.${nodeName()}`;
  const last = Number(sessionStorage.getItem(key) || 0);
  if (Date.now() - last < 10000) {
    sessionStorage.removeItem(key);
    return;
  }
  let answer;
  try {
    answer = await call({ action: 'vn.file.getList', path: nodePath(), rformat: 'JSON' });
  } catch {
    return;
  }
  if (answer.ok) {
    sessionStorage.setItem(key, String(Date.now()));
    goOn();
  } else if (answer.status === 401) {
    clearCredentialsCookie();  // the password has changed since
  }
}

// Signs out: the node forgets the session, the cookie is removed, and the sign-in page shows.
export async function signOut() {
  const node = nodeName();
  const id = currentSessionId();
  if (id) {
    try {
      await call({ action: 'vn.auth.dropSessId', sessid: id });
    } catch {
      // The session ends by itself when it stays unused; the cookie goes all the same.
    }
  }
  try {
    localStorage.removeItem(sessionKey(node));
  } catch {
    // Storage may be unavailable (private windows); nothing was kept there then.
  }
  clearCredentialsCookie();
  location.replace(asksForAccessId() ? nodePath(node) : `${nodePath(node)}${LOGIN_PAGE.slice(1)}`);
}
