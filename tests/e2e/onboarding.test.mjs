// The first-run wizard: when it shows, its two paths, the checks of the new-business form, and
// what a finished setup leaves on the device.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withApi } from './support/api.mjs';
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

pageTest('connecting to a central wants its address, its key and this till\'s administrator PIN; with no users the PIN is refused and the wizard stays', async ({ page }) => {
  await withApi(async (api) => {
    await openTill(page, api);
    await page.getByRole('button', { name: 'Conectar a un central existente' }).click();
    assert.ok(await page.getByText('Conecta esta caja al central de tu negocio para jalar catálogo, sucursales, clientes y stock.').isVisible());
    const connect = () => page.getByRole('button', { name: 'Conectar y sincronizar' }).click();
    await connect();
    await toastShows(page, 'Escribe la URL del central');
    await page.fill('#obUrl', '  http://127.0.0.1:9/central// ');
    await connect();
    await toastShows(page, 'Escribe la clave de sincronización del central');
    await page.fill('#obKey', '0123456789abcdef0123456789abcdef');
    await page.fill('#obPin', '12');
    await connect();
    await toastShows(page, 'El PIN debe ser de 4 dígitos');
    // No user holds the PIN (there is none yet): nothing is stored, the wizard stays.
    await page.fill('#obPin', '1234');
    await connect();
    await toastShows(page, 'PIN incorrecto');
    assert.equal(await shownView(page), 'onboarding');
    assert.deepEqual(await storage(page), {});

    await page.getByRole('button', { name: '← Atrás' }).click();
    await finishNew(page, { biz: 'Papelería Sol', caja: ' Mostrador ', admin: 'Sol', pin: '0000' });
    assert.equal(await shownView(page), 'menu');
    assert.equal(await page.title(), 'Papelería Sol · Caja');
    assert.equal((await storage(page)).posTerminal, '{"caja_name":"Mostrador","caja_num":"1"}');
  });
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
