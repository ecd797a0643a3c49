// The sync client between two live nodes: a till and a central, each a pos-api on its own port
// and database, the central allowing the till page's origin. The wizard's connect path, a
// manual run from the configuration with the central's key, the cursors per central address,
// failed runs, a central refusing a missing or wrong key, the node's own key on its
// configuration screen, a backlog over one body, addresses that name no central, and the
// automatic run on the page's clock.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi, withBusiness } from './support/api.mjs';
import { openConfig, openTill, shownView, storage } from './support/till.mjs';
import { toastSaid } from './support/caja.mjs';

useBrowser();

const SYNC_FAILED = 'No se pudo sincronizar (revisa la URL y que el central esté en línea)';
const CENTRAL_SCHEME = 'La URL del central debe empezar con http:// o https://';
const synced = (pushed, pulled) => `Sincronizado ✓ (envié ${pushed}, recibí ${pulled})`;

// A seeded administrator (PIN 1234) on a business that still has the factory name: the till
// opens the wizard, and can be signed in to afterwards.
const SEEDED = { SEED_ADMIN_NAME: 'Dueño', SEED_ADMIN_PIN: '1234' };

// Runs body({ till, central }) with two nodes: the till over a fresh database (`seeded` or set
// up as a business of its own), the central a business with products, started after the till
// so that it can allow the till page's origin. Both are closed afterwards.
async function withNodes(body, { seeded = false } = {}) {
  const till = await startApi(seeded ? SEEDED : {});
  let central = null;
  try {
    if (!seeded) await till.bootstrap({ business_name: 'Caja Norte', admin_name: 'Lupita' });
    central = await startApi({ POS_ALLOWED_ORIGINS: till.url });
    await central.bootstrap({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita' });
    central.key = (await central.ok('GET', '/api/sync/key', { token: central.token })).key;
    await central.product({ name: 'Arroz 1 kg', price_minor: 3200, initial_stock_milli: 12000 });
    await central.product({ name: 'Frijol 1 kg', price_minor: 4100, initial_stock_milli: 5000 });
    await body({ till, central });
  } finally {
    await central?.close();
    await till.close();
  }
}

// The administrator's token, signed in once per node (a PIN check is slow on purpose).
async function tokenOf(node) {
  node.token ??= (await node.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } })).token;
  return node.token;
}

// A node's whole change feed, read with its administrator's session.
const feed = async (node) =>
  (await node.ok('GET', '/api/sync/changes?since=0&limit=5000', { token: await tokenOf(node) })).changes;
const topSeq = (changes) => Math.max(0, ...changes.map((c) => c.seq));

// Types the central's address (as given) and its key into the terminal's sync settings.
async function fillCentral(page, central, typed = central.url, key = central.key) {
  await page.fill('#cfgServer', typed);
  await page.fill('#cfgServerKey', key);
}

async function products(node) {
  const list = await node.ok('GET', '/api/products', { token: await tokenOf(node) });
  return Object.fromEntries(list.map((p) => [p.name, [p.price_minor, p.stock_units]]));
}

// Every request of the page to the central: its path with the query, whether it carried an
// Authorization header (this node's session must never go there), and whether it carried
// the central's key.
function watchCentral(page, central) {
  const seen = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(central.url)) return;
    if (r.method() === 'OPTIONS') return;
    const url = new URL(r.url());
    seen.push({
      call: `${r.method()} ${url.pathname}${url.search}`,
      auth: 'authorization' in r.headers(),
      key: r.headers()['x-sync-key'] === central.key,
    });
  });
  return seen;
}

pageTest('the wizard\'s connect path pulls the central\'s catalogue into the till and sends the till\'s feed', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    const tillFeed = await feed(till);
    const centralFeed = await feed(central);
    assert.ok(centralFeed.some((c) => c.entity === 'product'));
    const calls = watchCentral(page, central);

    await openTill(page, till);
    assert.equal(await shownView(page), 'onboarding');
    await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
    await page.fill('#obUrl', ` ${central.url}// `);
    await page.fill('#obKey', ` ${central.key} `);
    await page.fill('#obCaja', 'Caja 3');
    await page.fill('#obPin', '1234');
    await page.getByRole('button', { name: 'Conectar y sincronizar' }).click();
    await page.locator('#menu.view.active').waitFor();
    await toastSaid(page, synced(tillFeed.length, centralFeed.length));

    assert.deepEqual(await products(till), { 'Arroz 1 kg': [3200, 12], 'Frijol 1 kg': [4100, 5] });
    const stored = await storage(page);
    assert.equal(stored.posTerminal, JSON.stringify({ caja_name: 'Caja 3', caja_num: '', server_url: central.url, server_key: central.key }));
    assert.deepEqual(JSON.parse(stored[`syncCursor:${central.url}`]), { push: topSeq(tillFeed), pull: topSeq(centralFeed) });
    assert.deepEqual(Object.keys(stored).filter((k) => k.startsWith('syncCursor:')), [`syncCursor:${central.url}`]);
    const last = JSON.parse(stored.syncLast);
    assert.deepEqual([last.pushed, last.pulled], [tillFeed.length, centralFeed.length]);
    assert.equal(typeof last.when, 'string');

    // A first run starts both directions from 0, in batches of 2000, and sends the central only
    // its own key.
    const pushes = tillFeed.length ? [{ call: 'POST /api/sync/push', auth: false, key: true }] : [];
    assert.deepEqual(calls, [...pushes, { call: 'GET /api/sync/pull?since=0&limit=2000', auth: false, key: true }]);
  }, { seeded: true });
});

// Runs "Sincronizar ahora" with the address typed as given, checks its message against the
// two feeds (the till's past the push cursor; the central's past the pull cursor, once the push
// is in) and answers what moved.
async function syncFromConfig(page, { till, central }, typed) {
  const cursor = JSON.parse((await storage(page))[`syncCursor:${central.url}`] || '{"push":0,"pull":0}');
  const out = (await feed(till)).filter((c) => c.seq > cursor.push);
  await fillCentral(page, central, typed);
  await page.click('text=🔄 Sincronizar ahora');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
  const back = (await feed(central)).filter((c) => c.seq > cursor.pull);
  await toastSaid(page, synced(out.length, back.length));
  return { cursor, out, back };
}

pageTest('a sale on the till reaches the central on "Sincronizar ahora"; a trailing "/" shares the cursor, and a run with nothing left moves 0 and 0', async ({ page }) => {
  await withNodes(async (nodes) => {
    const { till, central } = nodes;
    await openConfig(page, till, { tab: 'red' });
    const first = await syncFromConfig(page, nodes, `${central.url}/`);
    assert.ok(first.back.some((c) => c.entity === 'product'));
    assert.equal((await storage(page)).posTerminal, JSON.stringify({ server_url: central.url, server_key: central.key }));
    assert.match(await page.textContent('#syncStatus'), /^Última sincronización: .+ · envié \d+, recibí \d+$/);

    // The central's products are sold on the till.
    const arroz = (await till.ok('GET', '/api/products', { token: till.token })).find((p) => p.name === 'Arroz 1 kg');
    await till.ok('POST', '/api/sales', {
      token: till.token,
      body: { items: [{ variant_id: arroz.variant_id, qty_milli: 2000 }], cash_received_minor: 10000 },
    });
    const calls = watchCentral(page, central);
    const second = await syncFromConfig(page, nodes, central.url);
    const sale = second.out.find((c) => c.entity === 'sale');
    assert.ok(sale);
    // One cursor pair for the address with and without its "/"; the run continues from it.
    assert.deepEqual(calls, [
      { call: 'POST /api/sync/push', auth: false, key: true },
      { call: `GET /api/sync/pull?since=${second.cursor.pull}&limit=2000`, auth: false, key: true },
    ]);
    assert.deepEqual((await feed(central)).filter((c) => c.entity === 'sale').map((c) => c.entity_id), [sale.entity_id]);
    assert.equal((await products(central))['Arroz 1 kg'][1], 10);

    // Each side skips what it already holds, so nothing is left either way: a manual run still
    // says so, with both counts 0.
    await page.fill('#cfgServer', `${central.url}///`);
    await page.click('text=🔄 Sincronizar ahora');
    await toastSaid(page, synced(0, 0));
    const stored = await storage(page);
    assert.deepEqual(Object.keys(stored).filter((k) => k.startsWith('syncCursor:')), [`syncCursor:${central.url}`]);
    assert.deepEqual(JSON.parse(stored[`syncCursor:${central.url}`]), { push: topSeq(await feed(till)), pull: topSeq(await feed(central)) });
    assert.match(await page.textContent('#syncStatus'), / · envié 0, recibí 0$/);
  });
});

// Ways a run fails, in this order: the central refusing the push, its feed answering something
// that is not JSON, the central unreachable, and the till refusing to apply the central's
// changes. `pushed`: whether the till's changes were accepted by then, which moves the push
// cursor past them.
const FAILURES = [
  { name: 'push refused', path: '/api/sync/push', at: 'central', answer: { status: 500, body: 'falla' }, pushed: false },
  { name: 'feed not JSON', path: '/api/sync/pull', at: 'central', answer: { status: 200, contentType: 'text/html', body: '<!doctype html>' }, pushed: true },
  { name: 'central unreachable', path: '/api/sync/pull', at: 'central', answer: 'abort', pushed: true },
  { name: 'apply refused', path: '/api/sync/push', at: 'till', answer: { status: 422, body: 'no' }, pushed: true },
];

pageTest('a failed run moves each cursor only past what the other side accepted, so the next run sends the rest', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    await till.product({ name: 'Pan dulce', price_minor: 900, initial_stock_milli: 30000 });
    const tillFeed = await feed(till);
    const centralFeed = await feed(central);
    await openConfig(page, till, { tab: 'red' });
    await fillCentral(page, central);
    for (const { name, path, at, answer, pushed } of FAILURES) {
      const target = `${(at === 'central' ? central : till).url}${path}`;
      const pattern = (url) => url.href.split('?')[0] === target;
      await page.route(pattern, (route) => (answer === 'abort' ? route.abort() : route.fulfill(answer)));
      await page.click('text=🔄 Sincronizar ahora');
      await toastSaid(page, SYNC_FAILED);
      await page.unroute(pattern);
      const stored = await storage(page);
      const cursor = stored[`syncCursor:${central.url}`];
      if (pushed) assert.deepEqual(JSON.parse(cursor), { push: topSeq(tillFeed), pull: 0 }, name);
      else assert.equal(cursor, undefined, name);
      assert.equal(stored.syncLast, undefined, name);
    }
    assert.equal(await page.textContent('#syncStatus'), 'Aún no has sincronizado.');

    // The central holds the till's changes once; the next run sends nothing again and takes
    // the central's whole feed.
    const held = await feed(central);
    assert.equal(held.length, centralFeed.length + tillFeed.length);
    await page.click('text=🔄 Sincronizar ahora');
    await toastSaid(page, synced(0, held.length));
    assert.equal((await feed(central)).length, held.length);
    assert.deepEqual((await products(till))['Frijol 1 kg'], [4100, 5]);
    assert.deepEqual((await products(central))['Pan dulce'], [900, 30]);
  });
}, { context: { serviceWorkers: 'block' } });  // the offline script's requests pass routes by

pageTest('a central refuses a till without its key or with another: the status says so in Spanish and nothing moves; with the key the run converges', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    await till.product({ name: 'Pan dulce', price_minor: 900, initial_stock_milli: 30000 });
    const centralFeed = await feed(central);
    await openConfig(page, till, { tab: 'red' });
    const cases = [
      { key: '', said: 'El central rechazó esta caja: falta la clave de sincronización' },
      { key: '0123456789abcdef0123456789abcdef', said: 'El central rechazó esta caja: clave de sincronización incorrecta' },
    ];
    for (const { key, said } of cases) {
      await fillCentral(page, central, central.url, key);
      await page.click('text=🔄 Sincronizar ahora');
      await toastSaid(page, said);
      assert.equal(await page.textContent('#syncNotes .sync-refusal'), `⚠️ ${said}`, key);
      assert.equal((await storage(page))[`syncCursor:${central.url}`], undefined, key);
      assert.deepEqual(await feed(central), centralFeed, key);
      assert.equal((await products(till))['Arroz 1 kg'], undefined, key);
    }

    await fillCentral(page, central);
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
    assert.equal(await page.textContent('#syncNotes'), '');
    assert.deepEqual((await products(till))['Arroz 1 kg'], [3200, 12]);
    assert.deepEqual((await products(central))['Pan dulce'], [900, 30]);
    assert.equal(JSON.parse((await storage(page)).posTerminal).server_key, central.key);
  });
});

pageTest('an administrator sees this node\'s key in Configuración → Sincronización and makes a new one, which alone opens the sync routes from then on', async ({ page }) => {
  await withBusiness({ business_name: 'Central Lupita', admin_name: 'Lupita' }, async (node) => {
    const first = (await node.ok('GET', '/api/sync/key', { token: node.token })).key;
    for (const size of [{ width: 900, height: 600 }, { width: 1100, height: 720 }]) {
      await page.setViewportSize(size);
      await openConfig(page, node, { tab: 'sincronizacion' });
      await page.locator('#syncKey').waitFor();
      assert.equal(await page.textContent('#syncKey'), first);
      // The key and its button stay inside the panel at either size.
      const fits = await page.evaluate(() => {
        const panel = document.getElementById('configPanel').getBoundingClientRect();
        return ['#syncKey', '[data-act="sync-key-new"]'].every((sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return r.left >= panel.left && r.right <= panel.right + 0.5;
        });
      });
      assert.ok(fits, `${size.width}x${size.height}`);
    }

    await page.click('[data-act="sync-key-new"]');
    await page.click('[data-act="sync-key-renew"]');
    await toastSaid(page, 'Clave nueva generada ✓');
    await page.waitForFunction((old) => {
      const shown = document.getElementById('syncKey');
      return shown && shown.textContent !== old;
    }, first);
    const renewed = await page.textContent('#syncKey');
    assert.match(renewed, /^[0-9a-f]{32}$/);
    assert.equal((await node.ok('GET', '/api/sync/key', { token: node.token })).key, renewed);
    const asPeer = async (key) => (await fetch(`${node.url}/api/node`, { headers: { 'X-Sync-Key': key } })).status;
    assert.equal(await asPeer(first), 401);
    assert.equal(await asPeer(renewed), 200);
  });
});

// `n` customers made elsewhere, each record carrying 2,500 characters of notes the payload
// keeps: 400 of them fill a body of about 1 MB.
function bigCustomers(from, n) {
  const notes = 'n'.repeat(2500);
  return Array.from({ length: n }, (_, k) => {
    const id = `bk-${from + k}`;
    return { op_id: id, node_id: 'nodo-viejo', entity: 'customer', entity_id: id, op: 'upsert', payload: { id, name: 'Cliente', notes } };
  });
}

const RUN_DONE = { timeout: 120_000 };  // a large backlog takes a sanitizer build a while

pageTest('a backlog larger than one body drains in bodies that fit, and what the central refuses is counted', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    // About 2 MB in the till's feed, and one record naming the central as its writer, which the
    // central does not hold and so refuses.
    const token = await tokenOf(till);
    for (const from of [0, 400]) {
      await till.ok('POST', '/api/sync/push', { token, body: { changes: bigCustomers(from, 400) } });
    }
    const centralId = (await central.ok('GET', '/api/node', { token: central.token })).node_id;
    await till.ok('POST', '/api/sync/push', {
      token,
      body: { changes: [{ op_id: 'op-ajeno', node_id: centralId, entity: 'customer', entity_id: 'c', op: 'upsert', payload: { id: 'c-ajeno', name: 'Ajeno' } }] },
    });
    const tillFeed = await feed(till);
    const bodies = [];
    page.on('request', (r) => {
      if (r.url() === `${central.url}/api/sync/push` && r.method() === 'POST') bodies.push(r.postData().length);
    });
    await openConfig(page, till, { tab: 'red' });
    await fillCentral(page, central);

    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'), null, RUN_DONE);
    await toastSaid(page, `Sincronizado ✓ (envié ${tillFeed.length}, recibí ${(await feed(central)).length}, rechazados 1)`);
    assert.ok(bodies.length >= 2 && bodies.every((n) => n <= 2_097_152), `bodies ${bodies}`);
    assert.equal(JSON.parse((await storage(page))[`syncCursor:${central.url}`]).push, topSeq(tillFeed));
    assert.match(await page.textContent('#syncStatus'), / · envié \d+, recibí \d+, rechazados 1$/);
    // Why: the central's own reason, under the status line.
    assert.equal(await page.textContent('#syncNotes li'),
      'nombra a este nodo como autor de un cambio que este nodo no escribió (op-ajeno)');
    const held = (await feed(central)).filter((c) => c.entity === 'customer' && c.entity_id.startsWith('bk-'));
    assert.equal(held.length, 800);
    assert.ok(!(await feed(central)).some((c) => c.op_id === 'op-ajeno'));
  });
});

pageTest('only an http or https address names a central: anything else is refused before a call or a save', async ({ page }) => {
  await withBusiness({ business_name: 'Caja Norte', admin_name: 'Lupita' }, async (till) => {
    await openConfig(page, till, { tab: 'red' });
    const sent = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/sync/')) sent.push(r.url());
    });
    await page.click('text=🔄 Sincronizar ahora');
    await toastSaid(page, 'Escribe la URL del central primero');
    for (const address of ['ftp://central.example.com', 'javascript:alert(1)', '192.168.1.10:3210', 'central.local:3210', '/api', 'file:///etc/passwd']) {
      await page.fill('#cfgServer', address);
      await page.click('text=🔄 Sincronizar ahora');
      await toastSaid(page, CENTRAL_SCHEME);
      await page.click('.cfg-actions >> text=💾 Guardar');
      await toastSaid(page, CENTRAL_SCHEME);
    }
    assert.deepEqual(sent, []);
    assert.equal((await storage(page)).posTerminal, undefined);

    // Nor in the wizard, which stays on its step.
    await page.click('.cfg-tab[data-tab="datos"]');
    await page.click('text=🚀 Ejecutar asistente');
    await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
    await page.fill('#obUrl', 'ws://central.example.com');
    await page.getByRole('button', { name: 'Conectar y sincronizar' }).click();
    await toastSaid(page, CENTRAL_SCHEME);
    assert.equal(await shownView(page), 'onboarding');
    assert.equal((await storage(page)).posTerminal, undefined);
    assert.deepEqual(sent, []);
  });
});

// Counts the page's sync runs (silent or not) without changing them.
const countRuns = (page) => page.evaluate(() => {
  window.runs = [];
  const run = syncNow;
  window.syncNow = (silent) => {
    window.runs.push(silent);
    return run(silent);
  };
});

pageTest('the automatic run follows the page clock, and only when on, signed in and connected', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    // The page's time stands still but for the steps taken here.
    const start = new Date('2026-03-09T15:00:00Z');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(new Date(start.getTime() + 1000));
    const token = await tokenOf(till);
    await openTill(page, till);
    await page.evaluate(({ url, key }) => {
      localStorage.setItem('autosync', '1');
      localStorage.setItem('posTerminal', JSON.stringify({ server_url: url, server_key: key }));
      localStorage.setItem('onboarded', '1');
    }, { url: central.url, key: central.key });
    await openTill(page, till, { reload: true });
    await countRuns(page);
    const runsAfter = async (ms) => {
      await page.clock.runFor(ms);
      return page.evaluate(() => window.runs.length);
    };

    // On the sign-in pad: no run.
    assert.equal(await shownView(page), 'login');
    assert.equal(await runsAfter(30_000), 0);

    // Signed in: one silent run every 30 s.
    await page.evaluate((t) => localStorage.setItem('pos_token', t), token);
    await openTill(page, till, { reload: true });
    await countRuns(page);
    assert.equal(await shownView(page), 'menu');
    assert.equal(await runsAfter(29_000), 0);
    assert.equal(await runsAfter(1_000), 1);
    await page.waitForFunction(() => localStorage.getItem('syncLast') !== null);
    assert.deepEqual(await page.evaluate(() => window.runs), [true]);
    // Everything moved, so the silent run says what.
    const last = JSON.parse((await storage(page)).syncLast);
    assert.ok(last.pulled > 0);
    await toastSaid(page, synced(last.pushed, last.pulled));
    await page.waitForFunction(() => !syncing);

    // Switched off, without a central, or in the wizard: no run.
    await page.evaluate(() => localStorage.setItem('autosync', '0'));
    assert.equal(await runsAfter(30_000), 1);
    await page.evaluate(() => {
      localStorage.setItem('autosync', '1');
      localStorage.setItem('posTerminal', '{}');
    });
    assert.equal(await runsAfter(30_000), 1);
    await page.evaluate(({ url, key }) => {
      localStorage.setItem('posTerminal', JSON.stringify({ server_url: url, server_key: key }));
      startOnboarding();
    }, { url: central.url, key: central.key });
    assert.equal(await runsAfter(30_000), 1);
    await page.evaluate(() => showMenu());
    assert.equal(await runsAfter(30_000), 2);

    // One automatic run at a time: none starts while the last is still in progress.
    await page.waitForFunction(() => !syncing);
    await page.evaluate(() => (syncing = true));
    assert.equal(await runsAfter(30_000), 2);
    await page.evaluate(() => (syncing = false));
    assert.equal(await runsAfter(30_000), 3);
    assert.deepEqual(await page.evaluate(() => window.runs), [true, true, true]);
  });
});
