// The search box in a real browser against a node whose desktop search indexes a small
// folder and a two-message Maildir with the real engine: hits page by page, files opened
// in the viewer, mail read as plain text, and the message shown when the engine is absent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { constants } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startNode, launchBrowser, signIn, screenshot } from './harness.mjs';

const INDEX_TIMEOUT_MS = 90000;

async function onPath(program) {
  for (const folder of (process.env.PATH || '').split(':').filter(Boolean)) {
    try {
      await access(path.join(folder, program), constants.X_OK);
      return true;
    } catch {
      // not in this folder
    }
  }
  return false;
}

const haveEngine = await onPath('recollq') && await onPath('recollindex');
const skipWithoutEngine = haveEngine ? false : 'recollq is not installed: desktop search cannot be tried';

let dir;
let browser;

function message(id, subject, body) {
  return `From: Alice <alice@example.com>\nTo: Bob <bob@example.com>\nSubject: ${subject}\n`
    + `Date: Tue, 14 Nov 2023 10:20:00 +0000\nMessage-ID: <${id}>\n\n${body}\n`;
}

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'velmora-search-web-'));
  const files = path.join(dir, 'files');
  const mail = path.join(dir, 'Maildir');
  await mkdir(path.join(files, 'notes'), { recursive: true });
  for (const part of ['cur', 'new', 'tmp'])
    await mkdir(path.join(mail, part), { recursive: true });
  await writeFile(path.join(files, 'zebra one.txt'), 'a zebra in the first file\n');
  await writeFile(path.join(files, 'notes', 'zebra-two.txt'), 'another zebra, in a folder\n');
  await writeFile(path.join(files, 'third.txt'), 'the third zebra: <em>a & b</em> &lt;\n');
  await writeFile(path.join(files, 'unrelated.txt'), 'nothing to see\n');
  await writeFile(path.join(mail, 'cur', '1700000000.M1P1.host:2,S'),
    message('m1@example.com', 'Giraffe report', 'The giraffe met a zebra.'));
  // Markup in a message must reach the reader as the characters the sender typed.
  await writeFile(path.join(mail, 'new', '1700000001.M2P2.host'),
    message('m2@example.com', 'Zebra news', 'A zebra, by mail. <b id="injected">bold</b><img src=x onerror="window.hacked=1">'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

async function searchAnswer(node, params) {
  const query = new URLSearchParams({ action: 'vn.search.query', rformat: 'JSON', ...params });
  const response = await fetch(`${node.base}do?${query}`, {
    headers: { Authorization: 'Basic ' + Buffer.from(`${node.account}:${node.password}`).toString('base64') },
  });
  return (await response.json()).response;
}

// The indexer of the run works in the background; its first pass ends within seconds.
async function waitUntilIndexed(node) {
  const deadline = Date.now() + INDEX_TIMEOUT_MS;
  for (;;) {
    const [files, mail] = await Promise.all([searchAnswer(node, { q: 'zebra' }),
      searchAnswer(node, { q: 'zebra', type: 'email' })]);
    if (files.info?.allitems === '3' && mail.info?.allitems === '2')
      return;
    if (Date.now() > deadline)
      assert.fail(`the index did not show the files and mail in time: ${JSON.stringify({ files, mail })}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

async function newPage(locale = 'en-US') {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, locale, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return { page, context, errors };
}

async function submitSearch(page, query) {
  await page.locator('#search').fill(query);
  await page.locator('#search').press('Enter');
}

test('search shows files and mail page by page and opens them', { skip: skipWithoutEngine, timeout: 180000 }, async () => {
  const node = await startNode({ settings: ['GeneralInfo.UseGoogleDesktopSearch=1',
    `GeneralInfo.MappingDirMyStorage=${path.join(dir, 'files')}`, `AppInfo.MailDir=${path.join(dir, 'Maildir')}`,
    'AppInfo.DSResItemCount=2'] });
  try {
    await waitUntilIndexed(node);
    const { page, context, errors } = await newPage();
    await page.goto(node.base);
    await signIn(page, node);
    await submitSearch(page, 'zebra');

    const results = page.getByTestId('search-results');
    const status = page.locator('#search-status');
    await assert.doesNotReject(status.filter({ hasText: '1\u20132 of 3' }).waitFor());
    assert.equal(await results.locator('li').count(), 2);
    assert.equal(await page.locator('#search-prev').isDisabled(), true);
    const hits = () => results.locator('li').evaluateAll((rows) =>
      rows.map((row) => [row.querySelector('.hit').textContent, row.querySelector('.snippet')?.textContent]));
    const firstPage = await hits();
    await screenshot(page, 'search-files-page1');

    await page.locator('#search-next').click();
    await status.filter({ hasText: '3\u20133 of 3' }).waitFor();
    assert.equal(await page.locator('#search-next').isDisabled(), true);
    const found = Object.fromEntries([...firstPage, ...await hits()]);
    assert.deepEqual(Object.keys(found).sort(), ['third.txt', 'zebra one.txt', 'zebra-two.txt']);
    // Each hit carries the text around the words found, with markup in it shown as written.
    assert.match(found['zebra one.txt'], /zebra in the first file/);
    assert.match(found['third.txt'], /zebra: <em>a & b<\/em/);

    await page.locator('#search-prev').click();
    await status.filter({ hasText: '1\u20132 of 3' }).waitFor();

    // A text hit opens in the viewer with the file's own content, fetched through the node.
    await page.locator('#search-next').click();
    await status.filter({ hasText: '3\u20133 of 3' }).waitFor();
    const hit = results.locator('.hit').first();
    const name = await hit.textContent();
    await hit.click();
    const expected = { 'third.txt': 'the third zebra: <em>a & b</em> &lt;', 'zebra one.txt': 'a zebra in the first file',
      'zebra-two.txt': 'another zebra, in a folder' }[name];
    await page.locator('#viewer-body pre', { hasText: expected }).waitFor();
    assert.equal(await page.locator('#viewer-title').textContent(), name);
    await page.keyboard.press('Escape');
    await page.locator('#viewer').waitFor({ state: 'hidden' });

    // Mail: both messages, and one read as plain text in the pane.
    await page.locator('#search-view [data-type=mail]').click();
    await status.filter({ hasText: '1\u20132 of 2' }).waitFor();
    assert.deepEqual((await results.locator('.hit').allTextContents()).sort(), ['Giraffe report', 'Zebra news']);
    await results.locator('.hit', { hasText: 'Zebra news' }).click();
    const pane = page.getByTestId('mail-pane');
    await pane.locator('pre', { hasText: 'A zebra, by mail.' }).waitFor();
    assert.match(await pane.locator('dl').textContent(), /alice@example\.com.*bob@example\.com.*Zebra news/s);
    assert.match(await pane.locator('pre').textContent(), /<b id="injected">bold<\/b>/);
    assert.equal(await page.locator('#injected').count(), 0);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    await screenshot(page, 'search-mail');

    // Back to files asks again and starts at the first page.
    await page.locator('#search-view [data-type=files]').click();
    await status.filter({ hasText: '1\u20132 of 3' }).waitFor();
    assert.equal(await pane.isHidden(), true);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await node.stop();
  }
});

test('a node without the search engine says so in the language of the browser', async () => {
  // The node runs with a PATH that holds no engine; the binary is named by its full path.
  const saved = process.env.PATH;
  process.env.PATH = dir;
  let node;
  try {
    node = await startNode({ settings: ['GeneralInfo.UseGoogleDesktopSearch=1',
      `GeneralInfo.MappingDirMyStorage=${path.join(dir, 'files')}`] });
  } finally {
    process.env.PATH = saved;
  }
  try {
    for (const [locale, text] of [['en-US', 'not installed'], ['ja-JP', 'インストールされていません']]) {
      const { page, context, errors } = await newPage(locale);
      await page.goto(node.base);
      await signIn(page, node);
      await submitSearch(page, 'zebra');
      await page.locator('#search-status', { hasText: text }).waitFor();
      assert.equal(await page.getByTestId('search-results').locator('li').count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await node.stop();
  }
});
