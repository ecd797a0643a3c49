// The page's sync controls between two live nodes: a till and a central, each a pos-api on its
// own port and database. The till's server runs every sync itself; the page sets its central
// (Configuración → Esta caja y red), asks for runs ("Sincronizar ahora", the wizard's connect
// path) and shows their status, and keeps no key on the device. Also: the wizard's connect
// path wants an administrator's PIN, an address and key an older page kept are moved to the
// server once, failed runs and a central refusing a wrong key, the central's own key and
// locked addresses on its configuration screen, a backlog over one body, addresses that name
// no central, and the server's own timer.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi, withBusiness } from './support/api.mjs';
import { openConfig, openTill, shownView, signIn, storage } from './support/till.mjs';
import { toastSaid } from './support/caja.mjs';

useBrowser();

const CENTRAL_SCHEME = 'La URL del central debe empezar con http:// o https://';
const synced = (sent, received) => `Sincronizado ✓ (envié ${sent}, recibí ${received})`;
const SYNCED = /^Sincronizado ✓ \(envié \d+, recibí \d+\)$/;

// A seeded administrator (PIN 1234) on a business that still has the factory name: the till
// opens the wizard, and can be signed in to afterwards.
const SEEDED = { SEED_ADMIN_NAME: 'Dueño', SEED_ADMIN_PIN: '1234' };
// Each run is asked for by the test, unless it wants the server's own timer.
const NO_TIMER = { POS_SYNC_EVERY_MS: '0' };

// Runs body({ till, central }) with two nodes: the till over a fresh database (`seeded` or set
// up as a business of its own), the central a business with products. Both are closed
// afterwards.
async function withNodes(body, { seeded = false, tillEnv = {} } = {}) {
  const till = await startApi({ ...NO_TIMER, ...(seeded ? SEEDED : {}), ...tillEnv });
  let central = null;
  try {
    if (!seeded) await till.bootstrap({ business_name: 'Caja Norte', admin_name: 'Lupita' });
    central = await startApi(NO_TIMER);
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

// A node's sync key, as its administrator reads it.
async function keyOf(node) {
  node.key ??= (await node.ok('GET', '/api/sync/key', { token: await tokenOf(node) })).key;
  return node.key;
}

// A node's whole change feed, read as another node reads it.
const feed = async (node) =>
  (await node.ok('GET', '/api/sync/changes?since=0&limit=5000', { key: await keyOf(node) })).changes;

async function products(node) {
  const list = await node.ok('GET', '/api/products', { token: await tokenOf(node) });
  return Object.fromEntries(list.map((p) => [p.name, [p.price_minor, p.stock_units]]));
}

const centralOf = async (node) => node.ok('GET', '/api/sync/central', { token: await tokenOf(node) });

// Every request the page makes to the central: none, since the till's server makes them all.
function watchCentral(page, central) {
  const seen = [];
  page.on('request', (r) => {
    if (r.url().startsWith(central.url)) seen.push(`${r.method()} ${r.url()}`);
  });
  return seen;
}

// No sync key, address or cursor of the page's own sync on the device.
function assertNoSyncStorage(stored, key) {
  for (const [name, value] of Object.entries(stored)) {
    assert.ok(!String(value).includes(key), `${name} holds the key`);
    assert.ok(!name.startsWith('syncCursor:') && !['syncLast', 'autosync'].includes(name), name);
  }
  assert.ok(!('server_url' in JSON.parse(stored.posTerminal || '{}')));
}

// Types the central's address (as given) and its key into the terminal's sync settings.
async function fillCentral(page, central, typed = central.url, key = central.key) {
  await page.fill('#cfgServer', typed);
  await page.fill('#cfgServerKey', key);
}

pageTest('the wizard\'s connect path has the till\'s server pull the central\'s catalogue and send the till\'s feed', async ({ page }) => {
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
    // The central's feed holds the till's records too by the time the till reads it.
    await toastSaid(page, synced(tillFeed.length, centralFeed.length + tillFeed.length));

    assert.deepEqual(await products(till), { 'Arroz 1 kg': [3200, 12], 'Frijol 1 kg': [4100, 5] });
    assert.deepEqual(await centralOf(till), { has_key: true, name: 'Caja 3', url: central.url });
    const stored = await storage(page);
    assert.equal(stored.posTerminal, JSON.stringify({ caja_name: 'Caja 3', caja_num: '' }));
    assertNoSyncStorage(stored, central.key);
    assert.deepEqual(calls, []);
  }, { seeded: true });
});

pageTest('the wizard\'s connect path refuses a cashier\'s PIN in Spanish and keeps nothing', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    await till.ok('POST', '/api/users', {
      token: await tokenOf(till), body: { name: 'Caja Uno', username: 'cajauno', pin: '5678', role: 'cajero' },
    });
    await openTill(page, till);
    await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
    await page.fill('#obUrl', central.url);
    await page.fill('#obKey', central.key);
    await page.fill('#obPin', '5678');
    await page.getByRole('button', { name: 'Conectar y sincronizar' }).click();
    await toastSaid(page, 'Ese PIN no es de un administrador: escribe el PIN del administrador de esta caja');
    assert.equal(await shownView(page), 'onboarding');
    const stored = await storage(page);
    assert.equal(stored.pos_token, undefined);
    assert.equal(stored.posTerminal, undefined);
    assert.deepEqual(await centralOf(till), { has_key: false, name: '', url: '' });
    assert.equal((await products(till))['Arroz 1 kg'], undefined);
  }, { seeded: true });
});

pageTest('"Sincronizar ahora" keeps the central on the till\'s server and runs it there; a sale reaches the central, and a run with nothing left moves 0 and 0', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    const calls = watchCentral(page, central);
    await openConfig(page, till, { tab: 'red' });
    await fillCentral(page, central, `${central.url}/`);
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
    assert.deepEqual(await centralOf(till), { has_key: true, name: '', url: central.url });
    assert.deepEqual((await products(till))['Arroz 1 kg'], [3200, 12]);
    await page.waitForFunction(() => /^Última sincronización con .+: .+ · envié \d+, recibí \d+$/.test(document.getElementById('syncStatus').textContent));

    // Opened again, the panel shows the address the server keeps and never the key.
    await page.click('.cfg-tab[data-tab="negocio"]');
    await page.click('.cfg-tab[data-tab="red"]');
    await page.waitForFunction((url) => document.getElementById('cfgServer').value === url, central.url);
    assert.equal(await page.inputValue('#cfgServerKey'), '');
    assert.equal(await page.getAttribute('#cfgServerKey', 'placeholder'), 'guardada en esta caja: escribe otra solo para cambiarla');

    const arroz = (await till.ok('GET', '/api/products', { token: till.token })).find((p) => p.name === 'Arroz 1 kg');
    const { sale_id: saleId } = await till.ok('POST', '/api/sales', {
      token: till.token,
      body: { items: [{ variant_id: arroz.variant_id, qty_milli: 2000 }], cash_received_minor: 10000 },
    });
    // Each run sends what the last one brought back (the central skips it), so a few runs
    // settle everything: then a run moves nothing and still says so.
    let said = '';
    for (let i = 0; i < 4 && said !== synced(0, 0); i += 1) {
      await page.click('text=🔄 Sincronizar ahora');
      await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
      said = await page.textContent('#toast');
      assert.match(said, SYNCED);
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    }
    assert.equal(said, synced(0, 0));
    assert.deepEqual((await feed(central)).filter((c) => c.entity === 'sale').map((c) => c.entity_id), [saleId]);
    assert.equal((await products(central))['Arroz 1 kg'][1], 10);
    await page.waitForFunction(() => / · envié 0, recibí 0$/.test(document.getElementById('syncStatus').textContent));
    assertNoSyncStorage(await storage(page), central.key);
    assert.deepEqual(calls, []);
  });
});

pageTest('a failed run says why on the toast and the status line, and moves nothing; five wrong keys lock the till\'s address, which the central\'s Sincronización tab shows', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    await till.product({ name: 'Pan dulce', price_minor: 900, initial_stock_milli: 30000 });
    await openConfig(page, till, { tab: 'red' });
    await page.click('text=🔄 Sincronizar ahora');
    await toastSaid(page, 'Escribe la URL del central primero');
    assert.equal(await page.textContent('#syncStatus'), 'Aún no has sincronizado.');

    const wrong = 'No se pudo sincronizar: el central rechazó esta caja: clave de sincronización incorrecta';
    await fillCentral(page, central, central.url, '0123456789abcdef0123456789abcdef');
    for (let i = 0; i < 5; i += 1) {
      await page.click('text=🔄 Sincronizar ahora');
      await toastSaid(page, wrong);
    }
    await page.click('text=🔄 Sincronizar ahora');
    await toastSaid(page, 'No se pudo sincronizar: el central rechazó esta caja: Demasiados intentos. Espera unos segundos.');
    await page.waitForFunction(() => document.getElementById('syncStatus').textContent.startsWith('Última sincronización fallida: '));
    // Nothing moved either way (the central's feed is not read here: this test calls from the
    // locked address too).
    assert.equal((await products(central))['Pan dulce'], undefined);
    assert.equal((await products(till))['Arroz 1 kg'], undefined);

    // The central's administrator sees which address is locked, at either size.
    const admin = await page.context().newPage();
    try {
      for (const size of [{ width: 900, height: 600 }, { width: 1100, height: 720 }]) {
        await admin.setViewportSize(size);
        await openConfig(admin, central, { tab: 'sincronizacion' });
        await admin.locator('#syncLocked li').waitFor();
        assert.match(await admin.textContent('#syncLocked li'), /^127\.0\.0\.1\s+· bloqueada hasta /);
      }
    } finally {
      await admin.close();
    }

    // An unreachable central: the till's server says so.
    await central.stop();
    await fillCentral(page, central);
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('No se pudo sincronizar: no se pudo llegar al central: '));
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
      await page.waitForFunction(() => document.getElementById('syncLocked').textContent.includes('Ninguna caja bloqueada.'));
      // The key and its button stay inside the panel at either size.
      const fits = await page.evaluate(() => {
        const panel = document.getElementById('configPanel').getBoundingClientRect();
        return ['#syncKey', '[data-act="sync-key-new"]', '#syncLocked'].every((sel) => {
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
    // The page's own session opens none of the peer routes.
    for (const path of ['/api/node', '/api/sync/changes', '/api/sync/pull']) {
      assert.equal((await node.call('GET', path, { token: node.token })).status, 401, path);
    }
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

// A stamp `ms` milliseconds from the epoch, as the nodes write it.
const stampAt = (ms) => `${Math.trunc(ms).toString(16).padStart(16, '0')}-0000`;

const textOf = async (page, selector) => (await page.textContent(selector)).replace(/\s+/g, ' ');

pageTest('the till\'s network tab says what the central holds and refused of the till\'s records, naming the till\'s clock as the one ahead and the till by its name, at every run', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    const tillId = (await till.ok('GET', '/api/node', { key: await keyOf(till) })).node_id;
    // Two edits the till wrote with its clock ahead, as the central received them long before:
    // 2 h 5 min ahead it holds one, past 24 h it refuses the other for good.
    const ahead = stampAt(Date.now() + 2 * 3600_000 + 5 * 60_000 + 15_000);
    const answer = await central.ok('POST', '/api/sync/push', {
      key: central.key,
      body: {
        changes: [
          { op_id: 'op-adelantado', node_id: tillId, entity: 'customer', entity_id: 'c-adelantado', op: 'upsert', hlc: ahead, payload: { id: 'c-adelantado', name: 'Doña Mari' } },
          { op_id: 'op-roto', node_id: tillId, entity: 'customer', entity_id: 'c-roto', op: 'upsert', hlc: stampAt(Date.now() + 25 * 3600_000 - 30_000), payload: { id: 'c-roto', name: 'Don Beto' } },
        ],
      },
    });
    assert.deepEqual([answer.held, answer.refused], [1, 1], JSON.stringify(answer));
    await openConfig(page, till, { tab: 'red' });
    await fillCentral(page, central);
    await page.fill('#cfgCajaName', 'Caja Norte');
    for (let run = 0; run < 2; run += 1) {  // the second run sends none of them again
      await page.click('text=🔄 Sincronizar ahora');
      await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.waitForFunction(() => /El central retiene 1 cambio\(s\) de esta caja: esta caja los fechó 2 h 5 min por delante del reloj del central/
        .test(document.getElementById('syncNotes').textContent.replace(/\s+/g, ' ')));
      // Refused before the till named itself, the record is said with the name it has now,
      // and the clock it was compared with is the central's.
      assert.match(await textOf(page, '#syncNotes'),
        /El central rechazó 1 cambio\(s\) de esta caja: Caja Norte · Centro fechó este cambio 24 h 59 min por delante del reloj del central \(más de 24 horas\)/);
    }
    assert.ok(await fits(page, '#syncNotes'));
    // A sale the till dated 2019 is refused at the central with its stock, and the till's notes
    // name it by folio.
    const sale = '00000000-0721-7700-8700-000000000000';
    const refused = await central.ok('POST', '/api/sync/push', {
      key: central.key,
      body: {
        changes: [{ op_id: sale, node_id: tillId, entity: 'sale', entity_id: sale, op: 'upsert', hlc: stampAt(1_560_000_000_000), payload: {
          id: sale, total: 100, status: 'closed', created_ms: 1_560_000_000_000,
          lines: [{ id: 'l-2019', sale_id: sale, qty_milli: 1000, unit_price: 100, line_total: 100 }],
          payments: [{ id: 'p-2019', sale_id: sale, method: 'cash', amount: 100 }],
        } }],
      },
    });
    assert.equal(refused.refused, 1, JSON.stringify(refused));
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => /El central rechazó las ventas A-1825 de esta caja/
      .test(document.getElementById('syncNotes').textContent));
    // At the smallest window the notes wrap inside the panel: nothing runs off its right edge.
    await page.setViewportSize({ width: 900, height: 600 });
    assert.ok(await fits(page, '#syncNotes'));

    // The central's own tab says the same refusals with the till's name, its own clock as this
    // node's, and the refused sale's date on its clock, not in milliseconds.
    await page.setViewportSize({ width: 1100, height: 720 });
    await openConfig(page, central, { tab: 'sincronizacion' });
    await page.waitForFunction(() => /Rechazados recientes/.test(document.getElementById('syncHolds')?.textContent ?? ''));
    const holds = await textOf(page, '#syncHolds');
    assert.match(holds, /Caja Norte · Centro fechó este cambio 24 h 59 min por delante del reloj de este nodo \(más de 24 horas\)/);
    assert.match(holds, /la fecha de la venta \(\d\d\/\d\d\/2019 \d\d:\d\d:\d\d\) está fuera de rango/);
    assert.doesNotMatch(holds, /created_ms|de el nodo/);
    for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
      await page.setViewportSize(size);
      assert.ok(await fits(page, '#syncHolds'), JSON.stringify(size));
    }
  });
});

pageTest('a backlog larger than one body drains, and what the central refuses is counted with its reason', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    // About 2 MB in the till's feed, and one record naming the central as its writer, which the
    // central does not hold and so refuses.
    const key = await keyOf(till);
    for (const from of [0, 400]) {
      await till.ok('POST', '/api/sync/push', { key, body: { changes: bigCustomers(from, 400) } });
    }
    const centralId = (await central.ok('GET', '/api/node', { key: central.key })).node_id;
    await till.ok('POST', '/api/sync/push', {
      key,
      body: { changes: [{ op_id: 'op-ajeno', node_id: centralId, entity: 'customer', entity_id: 'c', op: 'upsert', payload: { id: 'c-ajeno', name: 'Ajeno' } }] },
    });
    const tillFeed = await feed(till);
    await openConfig(page, till, { tab: 'red' });
    await fillCentral(page, central);

    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'), null, RUN_DONE);
    await toastSaid(page, `Sincronizado ✓ (envié ${tillFeed.length}, recibí ${(await feed(central)).length}, rechazados 1)`);
    await page.waitForFunction(() => / · envié \d+, recibí \d+, rechazados 1$/.test(document.getElementById('syncStatus').textContent));
    // Why, and where: the central's own reason, under the status line.
    await page.locator('#syncNotes li').waitFor();
    assert.equal(await page.textContent('#syncNotes li'),
      'nombra al central como autor de un cambio que el central no escribió (op-ajeno, en el central)');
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
      if (r.url().includes('/api/sync/') && r.method() !== 'GET') sent.push(r.url());
    });
    for (const address of ['ftp://central.example.com', 'javascript:alert(1)', '192.168.1.10:3210', 'central.local:3210', '/api', 'file:///etc/passwd']) {
      await page.fill('#cfgServer', address);
      await page.click('text=🔄 Sincronizar ahora');
      await toastSaid(page, CENTRAL_SCHEME);
      await page.click('.cfg-actions >> text=💾 Guardar');
      await toastSaid(page, CENTRAL_SCHEME);
    }
    assert.deepEqual(sent, []);
    assert.equal((await storage(page)).posTerminal, undefined);
    assert.deepEqual(await centralOf(till), { has_key: false, name: '', url: '' });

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

pageTest('an address and key an older page kept are moved to the till\'s server once, by the first administrator signed in, and forgotten on the device', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    await till.ok('POST', '/api/users', {
      token: await tokenOf(till), body: { name: 'Caja Uno', username: 'cajauno', pin: '5678', role: 'cajero' },
    });
    await openTill(page, till);
    const old = { caja_name: 'Caja 2', caja_num: '2', server_url: central.url, server_key: central.key };
    await page.evaluate((cfg) => {
      localStorage.setItem('posTerminal', JSON.stringify(cfg));
      localStorage.setItem(`syncCursor:${cfg.server_url}`, '{"push":5,"pull":7}');
      localStorage.setItem('syncLast', '{"when":"ayer","pushed":1,"pulled":2}');
      localStorage.setItem('autosync', '1');
      localStorage.setItem('onboarded', '1');
    }, old);
    await openTill(page, till, { reload: true });

    // A cashier cannot set the central: everything waits for an administrator.
    await signIn(page, '5678');
    await page.waitForTimeout(300);
    assert.deepEqual(await centralOf(till), { has_key: false, name: '', url: '' });
    assert.equal(JSON.parse((await storage(page)).posTerminal).server_key, central.key);

    await page.evaluate(() => logout());
    await page.locator('#login.view.active').waitFor();
    await signIn(page, '1234');
    await page.waitForFunction(() => !('server_key' in JSON.parse(localStorage.getItem('posTerminal'))));
    assert.deepEqual(await centralOf(till), { has_key: true, name: 'Caja 2', url: central.url });
    const stored = await storage(page);
    assert.equal(stored.posTerminal, JSON.stringify({ caja_name: 'Caja 2', caja_num: '2' }));
    assertNoSyncStorage(stored, central.key);

    // The server syncs with the key it was given.
    await openConfig(page, till, { tab: 'red' });
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
    assert.deepEqual((await products(till))['Frijol 1 kg'], [4100, 5]);
  });
});

pageTest('the till\'s server syncs on its own while a central is set, and the status line shows its last run', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    await till.product({ name: 'Pan dulce', price_minor: 900, initial_stock_milli: 30000 });
    await till.ok('PUT', '/api/sync/central', { token: await tokenOf(till), body: { url: central.url, key: central.key } });
    const deadline = Date.now() + 30_000;
    // A run pushes first, then pulls: both ends are waited for.
    while (!((await products(central))['Pan dulce'] && (await products(till))['Arroz 1 kg']) && Date.now() < deadline) {
      await new Promise((done) => setTimeout(done, 200));
    }
    assert.deepEqual((await products(central))['Pan dulce'], [900, 30]);
    assert.deepEqual((await products(till))['Arroz 1 kg'], [3200, 12]);
    await openConfig(page, till, { tab: 'red' });
    await page.waitForFunction(() => /^Última sincronización con .+: .+ · envié \d+, recibí \d+$/.test(document.getElementById('syncStatus').textContent));
  }, { tillEnv: { POS_SYNC_EVERY_MS: '500' } });
});

// Whether nothing inside `selector` runs off the window's right edge or out of its box.
async function fits(page, selector) {
  await page.locator(selector).scrollIntoViewIfNeeded();
  return page.$eval(selector, (el) => {
    const right = Math.max(...[el, ...el.querySelectorAll('*')].map((c) => c.getBoundingClientRect().right));
    return right <= innerWidth && el.scrollWidth - el.clientWidth <= 0;
  });
}

pageTest('sync statuses name each node by its register and branch, the id only beside it, and the reset card says a central must go first', async ({ page }) => {
  await withNodes(async ({ till, central }) => {
    const { node_id: tillId, branch } = await till.ok('GET', '/api/node', { key: await keyOf(till) });
    const centralBranch = (await central.ok('GET', '/api/node', { key: central.key })).branch;
    await openConfig(page, till, { tab: 'red' });
    await page.fill('#cfgCajaName', 'Caja Mostrador');
    await fillCentral(page, central);
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
    // The till names the central as it names itself.
    await page.waitForFunction((named) => document.getElementById('syncStatus').textContent
      .startsWith(`Última sincronización con ${named}: `), `Abarrotes Lupita · ${centralBranch}`);

    // The central names the till by the name its pull carried, with its id as a detail.
    const ahead = stampAt(Date.now() + 2 * 3600_000 + 5 * 60_000 + 15_000);
    await central.ok('POST', '/api/sync/push', {
      key: central.key,
      body: { changes: [{ op_id: 'op-adelantado', node_id: tillId, entity: 'customer', entity_id: 'c-adelantado', op: 'upsert', hlc: ahead, payload: { id: 'c-adelantado', name: 'Doña Mari' } }] },
    });
    const centralPage = await page.context().newPage();
    try {
      await openConfig(centralPage, central, { tab: 'sincronizacion' });
      await centralPage.locator('#syncHolds li').waitFor();
      const held = (await centralPage.textContent('#syncHolds li')).replace(/\s+/g, ' ').trim();
      assert.equal(held, `Caja Mostrador · ${branch} (${tillId}): 1 · los fechó 2 h 5 min por delante del reloj de este equipo`);
      for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
        await centralPage.setViewportSize(size);
        assert.ok(await fits(centralPage, '#syncHolds'), JSON.stringify(size));
      }
    } finally {
      await centralPage.close();
    }

    // A reset is refused while the till has a central, and its card says so first.
    await page.click('.cfg-tab[data-tab="datos"]');
    await page.locator('#resetCentral:not([hidden])').waitFor();
    assert.match(await page.textContent('#resetCentral'), /quita primero el central/);
    await page.click('text=Reiniciar datos de demostración');
    await toastSaid(page, 'Esta caja sincroniza con un central, que guarda sus ventas y su stock: para reiniciar, quita primero el central en Configuración → Esta caja y red (borra la URL del central y guarda).');
    assert.equal(await page.locator('text=Sí, reiniciar').count(), 0);
    for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
      await page.setViewportSize(size);
      assert.ok(await fits(page, '#resetCentral'), JSON.stringify(size));
    }
    await page.click('.cfg-tab[data-tab="red"]');
    await page.waitForFunction(() => document.getElementById('syncStatus').textContent.startsWith('Última sincronización con '));
    assert.ok(await fits(page, '#syncStatus'));
  });
});
