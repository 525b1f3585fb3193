// Signing in and out of the web interface in a real browser, and what clients that are no
// browser still get.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { launchBrowser, screenshot, startNode } from './harness.mjs';

// Opens a private folder, which shows the sign-in form, and fills it in.
async function openAndSignIn(page, node, password) {
  const answer = await page.goto(`${node.base}MyStorage/`);
  assert.equal(answer.status(), 401);
  await page.getByTestId('signin-account').fill(node.account);
  await page.getByTestId('signin-password').fill(password);
  await page.getByTestId('signin-submit').click();
}

async function credentialsCookie(context) {
  return (await context.cookies()).find((cookie) => cookie.name === 'sessid');
}

describe('sign-in', () => {
  let node;
  let browser;

  before(async () => {
    node = await startNode();
    await writeFile(path.join(node.storage, 'a.txt'), 'hello');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await node?.stop();
  });

  test('a client that is no browser keeps the Basic challenge', async () => {
    // Node's fetch says Sec-Fetch-Mode as a browser's would; this asks as curl does.
    const answer = await new Promise((resolve, reject) => {
      http.get(`${node.base}MyStorage/`, { headers: { Accept: '*/*' } }, (response) => {
        response.resume();
        resolve(response);
      }).on('error', reject);
    });
    assert.equal(answer.statusCode, 401);
    assert.match(answer.headers['www-authenticate'] ?? '', /^Basic realm=/);
  });

  test('the right password signs in and opens the folder that was asked for', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const dialogs = [];
    page.on('dialog', (dialog) => dialogs.push(dialog.type()));
    await page.goto(`${node.base}MyStorage/`);
    // The form is shown at the login page's address.
    await page.getByTestId('signin-form').waitFor();
    assert.equal(new URL(page.url()).pathname, '/node/MyStorage/login.html');
    assert.equal(await page.getByTestId('signin-account').getAttribute('autocomplete'), 'username');
    assert.equal(await page.getByTestId('signin-password').getAttribute('autocomplete'), 'current-password');
    await screenshot(page, 'signin-desktop');

    await page.getByTestId('signin-account').fill(node.account);
    await page.getByTestId('signin-password').fill(node.password);
    await Promise.all([
      page.waitForURL(`${node.base}MyStorage/`),
      page.getByTestId('signin-submit').click(),
    ]);
    const cookie = await credentialsCookie(context);
    assert.equal(cookie?.path, '/node/');
    assert.equal(cookie?.sameSite, 'Strict');
    const listing = await page.evaluate(async (base) => {
      const answer = await fetch(`${base}do?action=vn.file.getList&path=/node/MyStorage/&rformat=JSON`,
        { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
      return { status: answer.status, text: await answer.text() };
    }, node.base);
    assert.equal(listing.status, 200);
    assert.match(listing.text, /a\.txt/);

    // The registered session opens files by its id alone, without the browser's cookie.
    const id = await page.evaluate(() => localStorage.getItem('velmora.session.node'));
    assert.match(id ?? '', /^[0-9a-zA-Y]{16}$/);
    const download = await fetch(`${node.base}MyStorage/a.txt;sessid=${id}`);
    assert.equal(download.status, 200);
    assert.equal(await download.text(), 'hello');
    assert.deepEqual(dialogs, []);
    await context.close();
  });

  test('a wrong password is said so, and nothing is kept', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await openAndSignIn(page, node, 'not-the-password');
    const message = page.getByTestId('signin-message');
    await message.filter({ hasText: 'wrong' }).waitFor();
    assert.match(await message.textContent(), /e-mail address or password is wrong/);
    assert.equal(await credentialsCookie(context), undefined);
    assert.equal(new URL(page.url()).pathname, '/node/MyStorage/login.html');
    await screenshot(page, 'signin-wrong-password');
    await context.close();
  });

  test('signing out removes the cookie and the session, and the sign-in page shows again', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await openAndSignIn(page, node, node.password);
    await page.waitForURL(`${node.base}MyStorage/`);
    const id = await page.evaluate(() => localStorage.getItem('velmora.session.node'));
    assert.equal((await fetch(`${node.base}MyStorage/a.txt;sessid=${id}`)).status, 200);

    await Promise.all([
      page.waitForURL(`${node.base}MyStorage/login.html`),
      page.evaluate(async (base) => (await import(`${base}.auth/signin.js`)).signOut(), node.base),
    ]);
    await page.getByTestId('signin-form').waitFor();
    assert.equal(await credentialsCookie(context), undefined);
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.session.node')), null);
    assert.equal((await fetch(`${node.base}MyStorage/a.txt;sessid=${id}`)).status, 401);

    const again = await page.goto(`${node.base}MyStorage/`);
    assert.equal(again.status(), 401);
    await page.getByTestId('signin-form').waitFor();
    await context.close();
  });

  test('a signed-in person who follows a link from another site goes straight on', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await openAndSignIn(page, node, node.password);
    await page.waitForURL(`${node.base}MyStorage/`);
    // The node under another name is another site, whose links leave the cookie behind.
    await page.goto(`${node.base.replace('127.0.0.1', 'localhost')}.auth/main.html`);
    const target = `${node.base}MyStorage/`;
    await page.evaluate((href) => {
      const link = Object.assign(document.createElement('a'), { href, id: 'elsewhere', textContent: 'files' });
      document.body.append(link);
    }, target);
    const withoutCookie = page.waitForResponse((response) => response.url() === target);
    const signedIn = page.waitForResponse((response) => response.url() === target && response.status() === 200);
    await page.click('#elsewhere');
    assert.equal((await withoutCookie).status(), 401);
    await signedIn;
    await page.waitForURL(target);
    await context.close();
  });

  test('on a phone, in Japanese and in the dark, the form fits the screen', async () => {
    const context = await browser.newContext({
      viewport: { width: 360, height: 740 }, locale: 'ja-JP', colorScheme: 'dark', deviceScaleFactor: 2,
    });
    const page = await context.newPage();
    await page.goto(`${node.base}MyStorage/`);
    await page.getByTestId('signin-form').waitFor();
    assert.equal(await page.locator('label[for=signin-account]').textContent(), 'メールアドレス');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360);
    const box = await page.getByTestId('signin-submit').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 360, `button at ${box.x}+${box.width}`);
    await screenshot(page, 'signin-360-ja-dark');
    await context.close();
  });
});

describe('sign-in after too many wrong passwords', () => {
  let node;
  let browser;

  before(async () => {
    node = await startNode();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await node?.stop();
  });

  test('the page says how long to wait', async () => {
    const page = await browser.newPage();
    await page.goto(`${node.base}MyStorage/`);
    await page.getByTestId('signin-account').fill(node.account);
    await page.getByTestId('signin-password').fill('guess');
    // A few wrong passwords are free; the next one comes too soon after the last.
    let status = 0;
    for (let guess = 0; guess < 8 && status !== 429; ++guess) {
      const [answer] = await Promise.all([
        page.waitForResponse((response) => response.url().includes('vn.file.getList')),
        page.getByTestId('signin-submit').click(),
      ]);
      status = answer.status();
    }
    assert.equal(status, 429);
    // The message counts down and goes when the wait is over, so it is caught while shown.
    await page.getByTestId('signin-message').filter({ hasText: /^Too many attempts\. Wait \d+ s and try again\.$/ })
      .waitFor();
    // Opening the page again while waiting still shows the form.
    assert.equal((await page.reload()).status(), 401);
    await page.getByTestId('signin-form').waitFor();
    await page.close();
  });
});
