// The file manager page in a real browser against a real node: browsing, viewing,
// downloading, uploading, changing files, share links, settings, a phone-sized screen and a
// very large folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, rm, truncate, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';
import { startNode, launchBrowser, signIn, screenshot } from './harness.mjs';

let node;
let browser;

// A small PNG of one colour, so that a picture that shows has a width to check.
function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([head, Buffer.from(type), data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'binary'), chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(Array(height).fill(row)))), chunk('IEND', Buffer.alloc(0))]);
}

before(async () => {
  node = await startNode();
  browser = await launchBrowser();
  await mkdir(path.join(node.storage, 'Photos'), { recursive: true });
  await writeFile(path.join(node.storage, 'Photos', 'blue.png'), png(40, 30, [30, 30, 220]));
  await writeFile(path.join(node.storage, 'Photos', 'red.png'), png(64, 48, [220, 30, 30]));
  await writeFile(path.join(node.storage, 'notes.txt'), 'first line\nsecond line\n');
});

after(async () => {
  await browser?.close();
  await node?.stop();
});

// A page of a context that holds the account's credentials in the "sessid" cookie, as the
// sign-in page leaves them (the sign-in page has tests of its own), or with signedIn false
// none at all.
async function ownerPage({ width = 1100, height = 720, locale = 'en-US', colorScheme = 'light', signedIn = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale, colorScheme, acceptDownloads: true });
  if (signedIn)
    await context.addCookies([{ name: 'sessid', url: node.base,
      value: Buffer.from(`${node.account}:${node.password}`).toString('base64') }]);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return { page, context, errors };
}

// The node keeps its own log files in MyStorage; they are no part of what a test made.
const names = async (page) => (await page.locator('.row .name').allInnerTexts()).filter((name) => !name.endsWith('.log'));
const row = (page, name) => page.locator('.row', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
const imageWidth = (page) => page.locator('#viewer img').evaluate((img) =>
  new Promise((resolve) => (img.complete ? resolve(img.naturalWidth) : (img.onload = () => resolve(img.naturalWidth)))));

async function openFolder(page, name) {
  await row(page, name).locator('.name').click();
  await page.waitForURL(new RegExp(`/${name}/$`));
  await page.locator('.row').first().waitFor();
}

test('sign in, browse with mouse and keyboard, with the address following the folder, sign out', async () => {
  const { page, context, errors } = await ownerPage({ signedIn: false });
  await page.goto(node.base);
  await signIn(page, node);
  await page.locator('.row').first().waitFor();
  assert.deepEqual(await names(page), ['MyStorage', 'public_html']);
  await screenshot(page, 'mappings');

  await openFolder(page, 'MyStorage');
  assert.deepEqual(await names(page), ['Photos', 'notes.txt']);
  assert.equal(await page.locator('#crumbs a').last().innerText(), 'MyStorage');
  await openFolder(page, 'Photos');
  await screenshot(page, 'folder');

  // Back and forward move between folders; a reload stays in the folder.
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('#crumbs a:last-child')?.textContent === 'MyStorage');
  await page.goForward();
  await page.waitForURL(/\/Photos\/$/);
  await page.reload();
  await page.locator('.row').first().waitFor();
  assert.deepEqual(await names(page), ['blue.png', 'red.png']);

  // Sorting by size puts the larger picture first when turned; the filter narrows the list.
  await page.click('.head [data-sort=size]');
  await page.click('.head [data-sort=size]');
  assert.deepEqual(await names(page), ['red.png', 'blue.png']);
  await page.fill('#filter', 'BLU');
  assert.deepEqual(await names(page), ['blue.png']);
  await page.fill('#filter', '');

  // Keyboard alone: up to the parent, down to a folder, into it.
  await page.locator('#list').focus();
  await page.keyboard.press('Backspace');
  await page.waitForURL(/\/MyStorage\/$/);
  await page.waitForFunction(() => document.querySelector('.row.cursor .name')?.textContent === 'Photos');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/Photos\/$/);

  await page.click('#menu-button');
  await page.click('#sign-out');
  await page.getByTestId('signin-form').waitFor();
  assert.equal(await page.locator('#app').isHidden(), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('view pictures one after another, view text, download the bytes', async () => {
  const { page, context, errors } = await ownerPage();
  await page.goto(node.base + 'MyStorage/Photos/');
  await row(page, 'blue.png').locator('.name').click();
  assert.equal(await imageWidth(page), 40);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#viewer-title').innerText(), 'red.png');
  assert.equal(await imageWidth(page), 64);
  await screenshot(page, 'viewer');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#viewer').isHidden(), true);

  await page.goto(node.base + 'MyStorage/');
  await row(page, 'notes.txt').locator('.name').click();
  await page.locator('#viewer pre', { hasText: 'second line' }).waitFor();
  await page.keyboard.press('Escape');

  await row(page, 'notes.txt').locator('input').check();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.equal(download.suggestedFilename(), 'notes.txt');
  assert.equal(await readFile(await download.path(), 'utf8'), 'first line\nsecond line\n');
  assert.deepEqual(errors, []);
  await context.close();
});

test('upload two files with progress to 100 %, and a refused upload is never shown as done', async () => {
  const { page, context, errors } = await ownerPage();
  const work = path.join(node.profileDir, 'outside');
  await mkdir(work, { recursive: true });
  const big = Buffer.alloc(6_000_000);
  for (let i = 0; i < big.length; i += 4096) big[i] = i % 251;
  await writeFile(path.join(work, 'big.bin'), big);
  await writeFile(path.join(work, 'small.txt'), 'small\n');
  await mkdir(path.join(node.storage, 'Inbox'));
  await page.goto(node.base + 'MyStorage/Inbox/');
  await page.locator('#empty', { hasText: 'empty' }).waitFor();

  await page.setInputFiles('#upload-input', [path.join(work, 'big.bin'), path.join(work, 'small.txt')]);
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('.upload')];
    return rows.length === 2 && rows.every((upload) => upload.dataset.state === 'done');
  }, null, { timeout: 60000 });
  assert.deepEqual(await page.locator('.upload progress').evaluateAll((bars) => bars.map((bar) => bar.value)), [100, 100]);
  await screenshot(page, 'uploads');
  await page.waitForFunction(() => document.querySelectorAll('.row').length === 2);
  assert.deepEqual(await names(page), ['big.bin', 'small.txt']);
  assert.ok((await readFile(path.join(node.storage, 'Inbox', 'big.bin'))).equals(big));
  assert.equal(await readFile(path.join(node.storage, 'Inbox', 'small.txt'), 'utf8'), 'small\n');

  // Files dropped on the folder go the same way.
  await page.evaluate(() => {
    const files = new DataTransfer();
    files.items.add(new File(['dropped\n'], 'dropped.txt', { type: 'text/plain' }));
    const view = document.getElementById('files-view');
    for (const type of ['dragenter', 'dragover', 'drop'])
      view.dispatchEvent(new DragEvent(type, { dataTransfer: files, bubbles: true, cancelable: true }));
  });
  await row(page, 'dropped.txt').waitFor();
  assert.equal(await readFile(path.join(node.storage, 'Inbox', 'dropped.txt'), 'utf8'), 'dropped\n');

  // A cancelled upload leaves nothing behind. The file is large enough to be still on its
  // way when the button is pressed.
  const huge = path.join(work, 'huge.bin');
  await writeFile(huge, '');
  await truncate(huge, 1_500_000_000);
  await page.setInputFiles('#upload-input', [huge]);
  const sending = page.locator('.upload[data-state=uploading]');
  await sending.getByRole('button').click();
  await page.locator('.upload[data-state=cancelled]').waitFor();
  await page.waitForTimeout(500);
  await assert.rejects(access(path.join(node.storage, 'Inbox', 'huge.bin')));
  await rm(huge);

  // The folder goes away behind the page's back: the node refuses, the page says so.
  await rm(path.join(node.storage, 'Inbox'), { recursive: true });
  await page.setInputFiles('#upload-input', [path.join(work, 'small.txt')]);
  const failed = page.locator('.upload[data-state=failed]');
  await failed.waitFor();
  assert.match(await failed.innerText(), /refused/);
  assert.equal(await page.locator('.upload[data-state=done]').count(), 3);
  assert.deepEqual(errors, []);
  await context.close();
});

test('new folder, rename and delete, each reaching the disk', async () => {
  const { page, context, errors } = await ownerPage();
  await mkdir(path.join(node.storage, 'Work'));
  await writeFile(path.join(node.storage, 'Work', 'draft.txt'), 'draft');
  await writeFile(path.join(node.storage, 'Work', 'old.txt'), 'old');
  await page.goto(node.base + 'MyStorage/Work/');
  await page.locator('.row').first().waitFor();

  await page.click('#new-folder');
  await page.fill('#dialog input[name=name]', 'Plans');
  await page.click('#dialog-ok');
  await row(page, 'Plans').waitFor();

  await row(page, 'draft.txt').locator('.date').click();
  await page.click('#rename');
  await page.fill('#dialog input[name=name]', 'final.txt');
  await page.click('#dialog-ok');
  await row(page, 'final.txt').waitFor();
  assert.equal(await readFile(path.join(node.storage, 'Work', 'final.txt'), 'utf8'), 'draft');

  // Renaming onto an existing name is refused in the dialog, which stays open.
  await row(page, 'final.txt').locator('.date').click();
  await page.click('#rename');
  await page.fill('#dialog input[name=name]', 'old.txt');
  await page.click('#dialog-ok');
  await page.locator('#dialog-error', { hasText: 'already exists' }).waitFor();
  await page.click('#dialog-cancel');
  assert.equal(await readFile(path.join(node.storage, 'Work', 'old.txt'), 'utf8'), 'old');

  // Several at once, a folder among them, after a confirmation; cancelling keeps them.
  await row(page, 'Plans').locator('.date').click();
  await row(page, 'old.txt').locator('input').check();
  await page.click('#delete');
  await screenshot(page, 'confirm-delete');
  await page.click('#dialog-cancel');
  assert.equal(await page.locator('.row').count(), 3);
  await page.click('#delete');
  await page.click('#dialog-ok');
  await page.waitForFunction(() => document.querySelectorAll('.row').length === 1);
  assert.deepEqual(await names(page), ['final.txt']);
  await assert.rejects(readFile(path.join(node.storage, 'Work', 'old.txt')));
  await assert.rejects(access(path.join(node.storage, 'Work', 'Plans')));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a password-protected share link opens for a visitor without the account', async () => {
  const { page, context, errors } = await ownerPage();
  await page.goto(node.base + 'MyStorage/');
  await row(page, 'Photos').locator('.date').click();
  await page.click('#share');
  await page.fill('#dialog input[name=password]', 'see-photos');
  await page.fill('#dialog input[name=expireday]', '7');
  await page.click('#dialog-ok');
  const link = await page.locator('#dialog input.link').inputValue();
  assert.match(link, new RegExp(`^${node.base}@vn\\.ticket\\.get/[0-9A-Za-z]{16}$`));
  await page.click('#dialog-cancel');

  const visitor = await browser.newContext({ viewport: { width: 800, height: 600 }, acceptDownloads: true });
  const guest = await visitor.newPage();
  const guestErrors = [];
  guest.on('pageerror', (error) => guestErrors.push(error.message));
  await guest.goto(link);
  await guest.locator('#dialog input[name=password]').waitFor();
  await screenshot(guest, 'share-password');
  await guest.fill('#dialog input[name=password]', 'guess');
  await guest.click('#dialog-ok');
  await guest.locator('#dialog-error', { hasText: 'not right' }).waitFor();
  await guest.fill('#dialog input[name=password]', 'see-photos');
  await guest.click('#dialog-ok');
  await guest.locator('.row').first().waitFor();
  assert.deepEqual(await names(guest), ['blue.png', 'red.png']);
  // A visitor may look and take, but changes nothing.
  assert.equal(await guest.locator('#upload-button').isVisible(), false);
  assert.equal(await guest.locator('#delete').isVisible(), false);
  await row(guest, 'red.png').locator('.name').click();
  assert.equal(await imageWidth(guest), 64);
  await screenshot(guest, 'share-visitor');
  await guest.keyboard.press('Escape');
  await row(guest, 'blue.png').locator('input').check();
  const [download] = await Promise.all([guest.waitForEvent('download'), guest.click('#download')]);
  assert.ok((await readFile(await download.path())).equals(await readFile(path.join(node.storage, 'Photos', 'blue.png'))));

  // The owner sees the link with its password and expiry, and deleting it closes it.
  await page.click('#menu-button');
  await page.click('#menu [data-view=shares]');
  const listed = page.locator('#share-rows tr', { hasText: '/Photos' });
  await listed.waitFor();
  assert.match(await listed.innerText(), /Yes/);
  await screenshot(page, 'shares');
  await listed.getByRole('button', { name: 'Remove' }).click();
  await page.click('#dialog-ok');
  await page.locator('#shares-empty').waitFor();
  assert.equal((await visitor.request.get(link)).status(), 404);
  assert.deepEqual([...errors, ...guestErrors], []);
  await visitor.close();
  await context.close();
});

test('settings list, add and remove folders and show the service', async () => {
  const { page, context, errors } = await ownerPage();
  const extra = path.join(node.profileDir, 'Music');
  await mkdir(extra);
  await page.goto(node.base);
  await page.click('#menu-button');
  await page.click('#menu [data-view=settings]');
  await page.locator('#mapping-rows tr', { hasText: 'MyStorage' }).waitFor();
  assert.match(await page.locator('#status').innerText(), new RegExp(node.account));
  await page.fill('#mapping-form input[name=name]', 'Music');
  await page.fill('#mapping-form input[name=path]', extra);
  await page.click('#mapping-form button[type=submit]');
  await page.locator('#mapping-rows tr', { hasText: 'Music' }).waitFor();
  await screenshot(page, 'settings');
  await page.locator('#mapping-rows tr', { hasText: 'Music' }).getByRole('button').click();
  await page.click('#dialog-ok');
  await page.waitForFunction(() => ![...document.querySelectorAll('#mapping-rows tr')].some((tr) => tr.textContent.includes('Music')));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a phone-sized screen in Japanese and dark shows the list without sideways scrolling', async () => {
  const { page, context, errors } = await ownerPage({ width: 360, height: 740, locale: 'ja-JP', colorScheme: 'dark' });
  await page.goto(node.base + 'MyStorage/Photos/');
  await page.locator('.row').first().waitFor();
  assert.equal(await page.locator('#upload-button').innerText(), 'アップロード');
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.ok(background.match(/\d+/g).slice(0, 3).every((part) => Number(part) < 80), background);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360));
  const box = await page.locator('.row').first().boundingBox();
  assert.ok(box.width <= 360 && box.height >= 44, JSON.stringify(box));
  await screenshot(page, 'phone');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a folder of 10,000 entries draws only what is in sight', async (t) => {
  const folder = path.join(node.storage, 'Many');
  await mkdir(folder);
  for (let start = 0; start < 10000; start += 500)
    await Promise.all(Array.from({ length: 500 }, (_, i) =>
      writeFile(path.join(folder, `file-${String(start + i).padStart(5, '0')}.txt`), 'x')));
  const { page, context, errors } = await ownerPage();
  await page.goto(node.base + 'MyStorage/Many/');
  await page.locator('.row').first().waitFor();
  await page.waitForFunction(() => performance.getEntriesByName('listing-drawn').length > 0);
  const [drawn, total] = await page.evaluate(() =>
    ['listing-drawn', 'listing-total'].map((name) => Math.round(performance.getEntriesByName(name)[0].duration)));
  t.diagnostic(`10,000 entries: ${drawn} ms from the answer to the first rows, ${total} ms from asking`);
  assert.ok(await page.locator('.row').count() < 100);

  await page.locator('#list').focus();
  await page.keyboard.press('End');
  await row(page, 'file-09999.txt').waitFor();
  assert.ok(await page.locator('.row').count() < 100);
  assert.deepEqual(errors, []);
  await context.close();
});
