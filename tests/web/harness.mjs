// What every browser test needs: a real node on a free port with a fresh profile, a
// headless Chromium, the sign-in steps and screenshots a person can look at afterwards.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);

const ACCOUNT = 'web@example.com';
const PASSWORD = 'web-pass-1';
const NODE = 'node';
const READY_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 5000;

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

function binary() {
  const found = process.env.VELMORADESK;
  if (!found) throw new Error('VELMORADESK must name the velmoradesk binary');
  return found;
}

// Nodes still running when the test process ends (a test that threw before its stop())
// are ended with it, so no server outlives the run.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function waitForReady(child, errors) {
  return new Promise((resolve, reject) => {
    let out = '';
    let settled = false;
    const timer = setTimeout(() => fail(new Error(`node did not start within ${READY_TIMEOUT_MS} ms`)),
      READY_TIMEOUT_MS);
    function settle() {
      settled = true;
      clearTimeout(timer);
      child.stdout.removeListener('data', onData);
      child.removeListener('exit', onExit);
    }
    function fail(error) {
      if (settled) return;
      settle();
      child.kill('SIGKILL');
      error.message += `\nstdout: ${out}\nstderr: ${errors.join('')}`;
      reject(error);
    }
    function onData(chunk) {
      out += chunk;
      const ready = /VelmoraDesk serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (ready && !settled) {
        settle();
        // The node keeps printing its events; nobody reads them, so they are let through.
        child.stdout.resume();
        resolve(Number(ready[1]));
      }
    }
    function onExit(code, signal) {
      fail(new Error(`node exited early (${code ?? signal})`));
    }
    child.stdout.on('data', onData);
    child.on('exit', onExit);
  });
}

// Starts `velmoradesk serve` on a free port with a fresh profile. settings are extra
// "Section.Key=value" words for `velmoradesk set` (for example 'VelmoraInfo.SharePublic=1').
export async function startNode({ settings = [] } = {}) {
  const profileDir = await mkdtemp(path.join(tmpdir(), 'velmora-web-'));
  const velmoradesk = binary();
  // No router is searched for: a test node is reached on loopback only.
  await run(velmoradesk, ['set', '--profile-dir', profileDir, `VelmoraInfo.Account=${ACCOUNT}`,
    `VelmoraInfo.Password=${PASSWORD}`, `VelmoraInfo.NodeName=${NODE}`, 'GeneralInfo.UPnP=0', ...settings]);

  const child = spawn(velmoradesk, ['serve', '--profile-dir', profileDir, '--port', '0'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const errors = [];
  child.stderr.on('data', (chunk) => errors.push(String(chunk)));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let port;
  try {
    port = await waitForReady(child, errors);
  } catch (error) {
    running.delete(child);
    await rm(profileDir, { recursive: true, force: true });
    throw error;
  }

  let stopped = false;
  async function stop() {
    if (stopped) return;
    stopped = true;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const late = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(late);
    }
    running.delete(child);
    await rm(profileDir, { recursive: true, force: true });
  }

  const root = path.join(profileDir, 'RootDir');
  return {
    base: `http://127.0.0.1:${port}/${NODE}/`,
    node: NODE,
    account: ACCOUNT,
    password: PASSWORD,
    storage: path.join(root, 'MyStorage'),
    publicDir: path.join(root, 'public_html'),
    profileDir,
    stop,
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// Opens the node (unless the page is on it already), signs in with the node's account on
// the sign-in page and waits until the file list shows.
export async function signIn(page, nodeInfo) {
  if (!page.url().startsWith(nodeInfo.base)) await page.goto(nodeInfo.base);
  await page.getByTestId('signin-account').fill(nodeInfo.account);
  await page.getByTestId('signin-password').fill(nodeInfo.password);
  await page.getByTestId('signin-submit').click();
  await page.locator('[data-testid=file-list]').waitFor();
}

// Saves a full-page PNG named name under $WEB_SCREENSHOTS and returns its path.
export async function screenshot(page, name) {
  const folder = process.env.WEB_SCREENSHOTS || path.join(tmpdir(), 'velmora-web-screenshots');
  await mkdir(folder, { recursive: true });
  const file = path.join(folder, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}
