// One Chromium (Debian's, never a downloaded one) per test file, a fresh context per test, and
// a test wrapper that fails the test on any uncaught page error, any dialog the test did not
// ask for, or any request that leaves the machine; a failing test leaves a screenshot in
// tests/e2e/artifacts.
import { mkdir } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const ARTIFACTS = join(here, '..', 'artifacts');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// Playwright gives every launch a fresh temporary --user-data-dir of its own.
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

let browser = null;

// The desktop program's window (its minimum is 900 x 600).
export const WINDOW_SIZE = Object.freeze({ width: 1100, height: 720 });

// Call once at the top of a test file: the file's browser starts before its first test and
// closes after its last.
export function useBrowser() {
  before(async () => {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS });
  });
  after(async () => {
    await browser?.close();
    browser = null;
  });
}

function isLocal(url) {
  const { protocol, hostname } = new URL(url);
  if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true;
  return hostname === '127.0.0.1' || hostname === 'localhost';
}

function fileNameOf(name) {
  return name.normalize('NFD').replace(/[^\w.-]+/g, '_').replace(/^_+|_+$/g, '').slice(0, 80);
}

// pageTest(name, async ({ page, context, expectDialog }) => ...): `expectDialog(handler)`
// takes the next dialog (the handler accepts or dismisses it); any other dialog fails the test.
// `context` adds options of the browser context (for example javaScriptEnabled). Pages open at
// the desktop program's own window size unless a test sets another.
export function pageTest(name, body, { timeout = 120_000, context: contextOptions = {} } = {}) {
  const file = basename(process.argv[1] || 'e2e', '.test.mjs');
  test(name, { timeout }, async () => {
    const context = await browser.newContext({
      locale: 'es-MX', serviceWorkers: 'allow', viewport: WINDOW_SIZE, ...contextOptions,
    });
    context.setDefaultTimeout(15_000);
    const page = await context.newPage();
    const problems = [];
    const dialogHandlers = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    // A page or browser that goes away says so, not only "Target page ... has been closed".
    page.on('crash', () => problems.push('the page\'s renderer process ended (crash)'));
    const gone = () => problems.push('the browser process ended during the test');
    browser.once('disconnected', gone);
    page.on('dialog', async (dialog) => {
      const handler = dialogHandlers.shift();
      if (handler) return handler(dialog);
      problems.push(`unexpected ${dialog.type()} dialog: ${dialog.message()}`);
      await dialog.dismiss().catch(() => {});
    });
    context.on('request', (request) => {
      if (!isLocal(request.url())) problems.push(`request outside the program: ${request.url()}`);
    });
    const expectDialog = (handler) => dialogHandlers.push(handler);
    try {
      await body({ page, context, expectDialog });
      if (problems.length) throw new Error(problems.join('\n'));
    } catch (error) {
      await mkdir(ARTIFACTS, { recursive: true });
      const shot = join(ARTIFACTS, `${file}-${fileNameOf(name)}.png`);
      await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
      if (problems.length && !error.message.includes(problems[0])) {
        error.message += `\n${problems.join('\n')}`;
      }
      error.message += `\nscreenshot: ${shot}`;
      throw error;
    } finally {
      browser?.off('disconnected', gone);
      await context.close().catch(() => {});
    }
  });
}
