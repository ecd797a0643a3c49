// The first-run wizard: when it shows, its two paths (a till joining its central then makes its
// own administrator), the checks of the new-business form, and what a finished setup leaves on
// the device.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi, withApi } from './support/api.mjs';
import { cardNames, gridSettled } from './support/caja.mjs';
import { openTill, shownView, storage, toastShows } from './support/till.mjs';

useBrowser();

// Texts of the wizard's buttons on screen.
const wizardButtons = (page) => page.$$eval('#obBody button', (b) => b.map((n) => n.textContent));

pageTest('a fresh database opens the wizard, with no way to skip it', async ({ page }) => {
  await withApi(async (api) => {
    await openTill(page, api);
    assert.equal(await shownView(page), 'onboarding');
    assert.ok(await page.getByText('Configura tu negocio').isVisible());
    assert.ok(await page.getByText('Tu punto de venta queda listo en un minuto').isVisible());
    assert.deepEqual(await wizardButtons(page), ['Crear negocio nuevo', 'Conectar a un central existente']);
    assert.equal(await page.getByText('Omitir por ahora').count(), 0);
    assert.equal(await page.locator('body.has-nav').count(), 0);
    // The factory name is shown as a name, not in capitals.
    assert.equal(await page.title(), 'Tovanelle · Caja');
  });
});

async function fillNew(page, { biz = '', giro, caja = '', admin = '', pin = '' }) {
  await page.fill('#obBiz', biz);
  if (giro) await page.selectOption('#obGiro', giro);
  await page.fill('#obCaja', caja);
  await page.fill('#obAdmin', admin);
  await page.fill('#obPin', pin);
}

// The new-business path from the wizard's first step up to "Empezar".
async function startNew(page, fields) {
  await page.getByRole('button', { name: 'Crear negocio nuevo' }).click();
  await fillNew(page, fields);
  await page.getByRole('button', { name: 'Empezar' }).click();
}

// The whole new-business path, through the reload that follows a setup.
async function finishNew(page, fields) {
  const reloaded = page.waitForEvent('load');
  await startNew(page, fields);
  await reloaded;
  await page.evaluate(() => booting);
}

const REFUSED = [
  { fields: { admin: 'Rosa', pin: '1234' }, toast: 'Escribe el nombre del negocio' },
  { fields: { biz: '   ', admin: 'Rosa', pin: '1234' }, toast: 'Escribe el nombre del negocio' },
  { fields: { biz: 'La Esquina', admin: '  ', pin: '1234' }, toast: 'Escribe tu nombre (serás el administrador)' },
  { fields: { biz: 'La Esquina', admin: 'Rosa' }, toast: 'El PIN debe ser de 4 dígitos' },
  { fields: { biz: 'La Esquina', admin: 'Rosa', pin: '123' }, toast: 'El PIN debe ser de 4 dígitos' },
  { fields: { biz: 'La Esquina', admin: 'Rosa', pin: '12a4' }, toast: 'El PIN debe ser de 4 dígitos' },
  { fields: { biz: 'La Esquina', admin: 'Rosa', pin: '１２３４' }, toast: 'El PIN debe ser de 4 dígitos' },
];

pageTest('the new-business form checks its fields before anything is sent', async ({ page }) => {
  await withApi(async (api) => {
    await openTill(page, api);
    const sent = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/bootstrap')) sent.push(r.url());
    });
    await page.getByRole('button', { name: 'Crear negocio nuevo' }).click();
    const labels = await page.$$eval('#obBody .field > span', (s) => s.map((n) => n.textContent));
    assert.deepEqual(labels, ['Nombre del negocio', 'Giro', 'Nombre de esta caja', 'Tu nombre', 'PIN de administrador (4 dígitos)']);
    const giros = await page.$$eval('#obGiro option', (o) => o.map((n) => [n.value, n.textContent, n.selected]));
    assert.deepEqual(giros, [
      ['dulceria', 'Dulcería 🍬', true], ['abarrotes', 'Abarrotes 🛒', false],
      ['papeleria', 'Papelería ✏️', false], ['cafeteria', 'Cafetería ☕', false], ['otro', 'Otro', false],
    ]);
    // The PIN field takes no more than the pad can type.
    assert.deepEqual(await page.$eval('#obPin', (i) => [i.type, i.maxLength, i.inputMode]), ['password', 4, 'numeric']);
    await page.locator('#obPin').pressSequentially('123456');
    assert.equal(await page.inputValue('#obPin'), '1234');

    for (const { fields, toast } of REFUSED) {
      await page.evaluate(() => (document.getElementById('toast').textContent = ''));
      await fillNew(page, fields);
      await page.getByRole('button', { name: 'Empezar' }).click();
      await toastShows(page, toast);
    }
    assert.deepEqual(sent, []);

    await page.getByRole('button', { name: '← Atrás' }).click();
    assert.deepEqual(await wizardButtons(page), ['Crear negocio nuevo', 'Conectar a un central existente']);
  });
});

pageTest('finishing a new business signs its administrator in, named and branded, and marks the device', async ({ page }) => {
  await withApi(async (api) => {
    await openTill(page, api);
    await finishNew(page, { biz: 'LA ESQUINA', giro: 'abarrotes', admin: ' Rosa ', pin: '4321' });

    assert.equal(await shownView(page), 'menu');
    assert.equal(await page.title(), 'La Esquina · Caja');
    assert.equal(await page.textContent('#homeGreet'), '¡Hola, Rosa! 👋');
    assert.equal(await page.textContent('#homeBrand'), 'La Esquina');
    assert.equal(await page.textContent('#homeLogo'), 'L');
    assert.equal(await page.textContent('#loginTitle'), 'La Esquina');
    const { pos_token: token, ...rest } = await storage(page);
    assert.deepEqual(rest, { posTerminal: '{"caja_name":"Caja 1","caja_num":"1"}', onboarded: '1', lastView: 'menu' });
    assert.equal((await api.call('GET', '/api/auth/me', { token })).json.role, 'admin');
    const config = await api.ok('GET', '/api/config');
    assert.deepEqual([config.business_name, config.giro, config.branch], ['LA ESQUINA', 'abarrotes', 'Caja 1']);
    const users = await api.ok('GET', '/api/auth/users');
    assert.deepEqual(users.map((u) => [u.name, u.role]), [['Rosa', 'admin']]);
  });
});

// The connect step's form, sent: the central's address (with blanks and slashes around it) and
// its key, and this till's name.
async function connectTo(page, central, key) {
  await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
  await page.fill('#obUrl', ` ${central.url}// `);
  await page.fill('#obKey', ` ${key} `);
  await page.fill('#obCaja', 'Caja 2');
  await page.getByRole('button', { name: 'Conectar y sincronizar' }).click();
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sincronizado ✓'));
}

const adminStep = (page) => page.locator('#obBody h3:text-is("Tu cuenta de administrador 👤")').waitFor();
const fieldLabels = (page) => page.$$eval('#obBody .field > span', (s) => s.map((n) => n.textContent));

// "Empezar" on the administrator's step, through the reload that opens the till.
async function finishAdmin(page) {
  const reloaded = page.waitForEvent('load');
  await page.getByRole('button', { name: 'Empezar' }).click();
  await reloaded;
  await page.evaluate(() => booting);
}

// A till with no users joins its central as first-run setup does, without a PIN: its server
// keeps the central and pulls the catalogue; the wizard then asks for this till's administrator
// alone (the business is the central's), signs them in and opens the till on the central's
// catalogue, with no catalogue of its own beside it.
for (const size of [{ width: 1100, height: 720 }, { width: 900, height: 600 }]) {
  pageTest(`${size.width} x ${size.height}: a fresh till joins its central from the wizard with no PIN, then makes its administrator, signed in on a till holding the central's catalogue and nothing more`, async ({ page }) => {
    await page.setViewportSize(size);
    const central = await startApi({ POS_SYNC_EVERY_MS: '0' });
    try {
      await central.bootstrap({ business_name: 'Abarrotes Lupita', giro: 'abarrotes', admin_name: 'Lupita' });
      const { key } = await central.ok('GET', '/api/sync/key', { token: central.token });
      await central.product({ name: 'Arroz 1 kg', price_minor: 3200, initial_stock_milli: 12000 });
      await central.product({ name: 'Frijol negro 1 kg', price_minor: 4100, initial_stock_milli: 5000 });
      await withApi(async (till) => {
        await openTill(page, till);
        await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
        assert.ok(await page.getByText('Conecta esta caja al central de tu negocio para jalar catálogo, sucursales, clientes y stock.').isVisible());
        assert.equal(await page.locator('#obPin').count(), 0, 'no PIN while the till has no users');
        const connect = () => page.getByRole('button', { name: 'Conectar y sincronizar' }).click();
        await connect();
        await toastShows(page, 'Escribe la URL del central');
        await page.fill('#obUrl', ` ${central.url}// `);
        await connect();
        await toastShows(page, 'Escribe la clave de sincronización del central');
        await page.getByRole('button', { name: '← Atrás' }).click();
        await connectTo(page, central, key);

        // This till's administrator: a name and a PIN, nothing of the business.
        await adminStep(page);
        assert.equal(await shownView(page), 'onboarding');
        assert.deepEqual(await fieldLabels(page), ['Tu nombre', 'PIN de administrador (4 dígitos)']);
        assert.ok(await page.getByText('Esta caja ya tiene el catálogo del central. Crea la cuenta de administrador de esta caja para abrirla.').isVisible());
        const start = await page.getByRole('button', { name: 'Empezar' }).boundingBox();
        assert.ok(start && start.y >= 0 && start.y + start.height <= size.height, 'Empezar inside the window');
        await page.getByRole('button', { name: 'Empezar' }).click();
        await toastShows(page, 'Escribe tu nombre (serás el administrador)');
        await page.fill('#obAdmin', ' Rosa ');
        await page.fill('#obPin', '24');
        await page.getByRole('button', { name: 'Empezar' }).click();
        await toastShows(page, 'El PIN debe ser de 4 dígitos');
        await page.fill('#obPin', '2468');
        await finishAdmin(page);

        // Signed in on the till, named after the central's business, selling its catalogue.
        await page.locator('#caja.view.active').waitFor();
        await page.evaluate(() => cajaLoading);
        await gridSettled(page);
        assert.deepEqual(await cardNames(page), ['Arroz 1 kg', 'Frijol negro 1 kg']);
        assert.equal(await page.title(), 'Abarrotes Lupita · Caja');
        assert.equal(await page.textContent('#cajaUser'), '👤 Rosa · Administrador');
        // The till asks for its shift first, as at every opening.
        await page.locator('#modal .gate').waitFor();
        await page.click('#modal [data-act="gate-skip"]');
        const { pos_token: token, ...rest } = await storage(page);
        assert.deepEqual(rest, { posTerminal: '{"caja_name":"Caja 2","caja_num":""}', onboarded: '1', lastView: 'caja' });
        assert.equal((await till.call('GET', '/api/auth/me', { token })).json.role, 'admin');
        const config = await till.ok('GET', '/api/config');
        assert.deepEqual([config.business_name, config.giro, config.branch], ['Abarrotes Lupita', 'abarrotes', 'Caja 2']);
        assert.deepEqual((await till.ok('GET', '/api/auth/users')).map((u) => [u.name, u.role]), [['Rosa', 'admin']]);
        const listed = await till.ok('GET', '/api/products', { token });
        assert.deepEqual(listed.map((p) => [p.name, p.stock_units]), [['Arroz 1 kg', 12], ['Frijol negro 1 kg', 5]]);
        assert.deepEqual(await till.ok('GET', '/api/sync/central', { token }), { has_key: true, name: 'Caja 2', url: central.url });
        // Once the till has users, the central is its administrator's to set.
        const unsigned = await fetch(`${till.url}/api/sync/central`, {
          method: 'PUT', headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ url: 'http://127.0.0.1:9', key: 'x' }),
        });
        assert.equal(unsigned.status, 401);
        // The wizard again, as the configuration runs it: the PIN is asked, and a cashier's is refused.
        await till.ok('POST', '/api/users', { token, body: { name: 'Caja Uno', username: 'cajauno', pin: '5678', role: 'cajero' } });
        await page.evaluate(() => loadRoster().then(rerunOnboarding));
        await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
        await page.fill('#obUrl', 'http://127.0.0.1:9');
        await page.fill('#obKey', 'x');
        await page.fill('#obPin', '5678');
        await connect();
        await toastShows(page, 'Ese PIN no es de un administrador: escribe el PIN del administrador de esta caja');
        assert.equal(await shownView(page), 'onboarding');
        assert.deepEqual(await till.ok('GET', '/api/sync/central', { token }), { has_key: true, name: 'Caja 2', url: central.url });
      });
    } finally {
      await central.close();
    }
  });
}

// A central that tells no business (one never set up still has the name of a fresh database):
// the administrator's step asks for it once, keeping what was typed, and the till takes it.
pageTest('a joined till whose central tells no business asks for it once on the administrator\'s step', async ({ page }) => {
  const central = await startApi({ POS_SYNC_EVERY_MS: '0', POS_SYNC_KEY: 'clave-del-central' });
  try {
    await withApi(async (till) => {
      await openTill(page, till);
      await connectTo(page, central, 'clave-del-central');
      await adminStep(page);
      await page.fill('#obAdmin', 'Rosa');
      await page.fill('#obPin', '2468');
      await page.getByRole('button', { name: 'Empezar' }).click();
      await toastShows(page, 'El central no dijo el nombre del negocio: escríbelo');
      assert.deepEqual(await fieldLabels(page), ['Nombre del negocio', 'Giro', 'Tu nombre', 'PIN de administrador (4 dígitos)']);
      assert.deepEqual([await page.inputValue('#obAdmin'), await page.inputValue('#obPin')], ['Rosa', '2468']);
      assert.deepEqual(await till.ok('GET', '/api/auth/users'), []);
      await page.getByRole('button', { name: 'Empezar' }).click();
      await toastShows(page, 'Escribe el nombre del negocio');
      await page.fill('#obBiz', 'Papelería Rosa');
      await page.selectOption('#obGiro', 'papeleria');
      await finishAdmin(page);
      await page.locator('#caja.view.active').waitFor();
      const config = await till.ok('GET', '/api/config');
      assert.deepEqual([config.business_name, config.giro, config.branch], ['Papelería Rosa', 'papeleria', 'Caja 2']);
      assert.equal(await page.title(), 'Papelería Rosa · Caja');
    });
  } finally {
    await central.close();
  }
});

const SEEDED = { SEED_ADMIN_NAME: 'Dueño', SEED_ADMIN_PIN: '1234' };

pageTest('with users present, only a factory-named business on a device not yet set up opens the wizard', async ({ page }) => {
  await withApi(async (api) => {
    api.token = (await api.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } })).token;
    const cases = [
      { name: 'TOVANELLE', onboarded: false, view: 'onboarding' },
      { name: '  tovanelle ', onboarded: false, view: 'onboarding' },
      { name: 'Tovanelle', onboarded: false, view: 'onboarding' },
      { name: 'Tovanelle Centro', onboarded: false, view: 'login' },
      { name: 'La Esquina', onboarded: false, view: 'login' },
      { name: 'TOVANELLE', onboarded: true, view: 'login' },
    ];
    await page.goto(`${api.url}/`);
    for (const { name, onboarded, view } of cases) {
      await api.configure({ business_name: name });
      await page.evaluate((mark) => {
        localStorage.clear();
        if (mark) localStorage.setItem('onboarded', '1');
      }, onboarded);
      await openTill(page, api, { reload: true });
      assert.equal(await shownView(page), view, `${JSON.stringify(name)} onboarded=${onboarded}`);
    }

    // Skipping marks the device, so the pad stays from then on.
    await api.configure({ business_name: 'TOVANELLE' });
    await page.evaluate(() => localStorage.clear());
    await openTill(page, api, { reload: true });
    assert.deepEqual(await wizardButtons(page), ['Crear negocio nuevo', 'Conectar a un central existente', 'Omitir por ahora']);
    await page.getByRole('button', { name: 'Omitir por ahora' }).click();
    await page.locator('#login.view.active').waitFor();
    assert.deepEqual(await storage(page), { onboarded: '1' });
    await openTill(page, api, { reload: true });
    assert.equal(await shownView(page), 'login');
  }, SEEDED);
});

pageTest('a new business on a system that already has users is refused, and the device goes to the pad', async ({ page }) => {
  await withApi(async (api) => {
    await openTill(page, api);
    await startNew(page, { biz: 'Otra Tienda', admin: 'Intruso', pin: '5678' });
    await toastShows(page, 'Este sistema ya tiene usuarios: entra como administrador y edita en Configuración');
    await page.locator('#login.view.active').waitFor();
    assert.deepEqual(await storage(page), { onboarded: '1' });
    assert.equal((await api.ok('GET', '/api/config')).business_name, 'TOVANELLE');
  }, SEEDED);
});
