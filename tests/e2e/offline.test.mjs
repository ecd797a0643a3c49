// The offline script: what it caches, and what the till gets once the local API is gone.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';

useBrowser();

const SHELL = ['/', '/index.html', '/manifest.webmanifest', '/icon.svg', '/icon-192.png', '/icon-512.png'];

// Opens the till and waits until the offline script controls the page.
async function openControlled(page, api) {
  await page.goto(`${api.url}/`);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 10_000 });
}

function cacheState(page) {
  return page.evaluate(async () => {
    const names = await caches.keys();
    const cache = await caches.open('pos-caja-v18');
    const paths = (await cache.keys()).map((r) => new URL(r.url).pathname);
    return { names, paths };
  });
}

pageTest('installs pos-caja-v18 with the shell files and drops older caches', async ({ page }) => {
  const api = await startApi();
  try {
    // An older till's cache, made before the script is registered.
    await page.goto(`${api.url}/menu.html`);
    await page.evaluate(async () => {
      const old = await caches.open('pos-caja-v17');
      await old.put('/index.html', new Response('vieja'));
    });
    await openControlled(page, api);
    const { names, paths } = await cacheState(page);
    assert.deepEqual(names, ['pos-caja-v18']);
    for (const path of SHELL) assert.ok(paths.includes(path), `${path} cached (${paths})`);
    // The API is never cached, even when the page calls it.
    await page.evaluate(() => fetch('/api/config'));
    assert.ok((await cacheState(page)).paths.every((p) => !p.startsWith('/api/')));
  } finally {
    await api.close();
  }
});

pageTest('with the server stopped the till opens from the cache and the API answers 503', async ({ page }) => {
  const api = await startApi();
  try {
    await openControlled(page, api);
    await page.goto(`${api.url}/menu`); // a page opened once is cached like the till
    await page.getByText('Aún no hay productos publicados.').waitFor();
    await api.stop();

    // Without the API the till has no configuration and no users: it says so, keeps trying,
    // and offers no first-run wizard.
    await page.goto(`${api.url}/`);
    await offlineShown(page);
    assert.equal(await page.textContent('#loginTitle'), 'Punto de venta');

    const offline = await page.evaluate(async () => {
      const res = await fetch('/api/config');
      return { status: res.status, type: res.headers.get('content-type'), body: await res.text() };
    });
    assert.deepEqual(offline, { status: 503, type: 'application/json', body: '{"error":"offline"}' });

    // Writes are not intercepted: the call itself fails.
    const post = await page.evaluate(() =>
      fetch('/api/sales', { method: 'POST', body: '{}' }).then(() => 'answered', (e) => e.name));
    assert.equal(post, 'TypeError');

    // A page never opened falls back to the cached till.
    await page.goto(`${api.url}/ventas/123`);
    await offlineShown(page);

    // The cached menu opens, but its data call fails.
    await page.goto(`${api.url}/menu`);
    await page.getByText('No se pudo cargar el menú.').waitFor();
  } finally {
    await api.close();
  }
});

// The till's start-up over an unreachable server: the offline notice on the pad's card, and
// neither the wizard nor the pad.
async function offlineShown(page) {
  await page.evaluate(() => booting);
  assert.equal(await page.locator('#loginOffline').innerText(), '📡\nSin conexión con el servidor\nReintentando…');
  assert.deepEqual(await shown(page, ['#onboarding', '#keypad', '#pinDots']), []);
}

const shown = (page, selectors) => page.evaluate((list) =>
  list.filter((s) => document.querySelector(s).checkVisibility()), selectors);

pageTest('a reload of an installed till with the server stopped says it is offline, never shows the wizard, and signs back in once the server is back', async ({ page }) => {
  const api = await startApi();
  try {
    await api.bootstrap({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita' });
    const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } });
    await openControlled(page, api);
    await page.evaluate((t) => {
      localStorage.setItem('pos_token', t);
      localStorage.setItem('lastView', 'caja');
    }, token);
    await api.stop();
    await page.reload();
    await offlineShown(page);
    // Nothing the wizard would send.
    assert.equal(await page.locator('#onboarding.view.active').count(), 0);
    await page.waitForTimeout(3500);
    await offlineShown(page);

    // Back on its port: the page, still trying, restores the session at its view.
    await api.start({ samePort: true });
    await page.locator('#caja.view.active').waitFor();
    assert.equal(await page.locator('#loginOffline').isVisible(), false);
  } finally {
    await api.close();
  }
});

// The page files served from a folder (CAJA_UI_DIR), so the till can change under the browser.
async function pageFolder() {
  const source = await startApi();
  const folder = await mkdtemp(join(tmpdir(), 'zelmor-ui-'));
  try {
    for (const path of [...SHELL.slice(1), '/sw.js', '/menu.html']) {
      const res = await fetch(source.url + path);
      await writeFile(join(folder, path), Buffer.from(await res.arrayBuffer()));
    }
  } finally {
    await source.close();
  }
  return folder;
}

pageTest('a fresh page is preferred to the cached one and replaces it', async ({ page }) => {
  const folder = await pageFolder();
  const index = join(folder, 'index.html');
  const till = await readFile(index, 'utf8');
  // The sign-in subtitle: a text of the file that the page's script never rewrites.
  const withTitle = (text) => writeFile(index, till.replace('>Ingresa tu PIN<', `>${text}<`));
  const api = await startApi({ CAJA_UI_DIR: folder });
  try {
    await withTitle('Caja uno');
    await openControlled(page, api);
    assert.equal(await page.textContent('#login .subtitle'), 'Caja uno');
    await withTitle('Caja dos');
    await page.reload();
    assert.equal(await page.textContent('#login .subtitle'), 'Caja dos');
    await api.stop();
    await page.reload();
    assert.equal(await page.textContent('#login .subtitle'), 'Caja dos');
  } finally {
    await api.close();
    await rm(folder, { recursive: true, force: true });
  }
});
