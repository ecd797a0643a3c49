// The customers screen: the list with its empty and failure states, and the new-customer form
// whose customer lands in the list and in the API.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { modalShown, toastSaid } from './support/caja.mjs';
import { openRestored } from './support/till.mjs';

useBrowser();

// Lupita (PIN 1234) administers the shop; Carlos (2222) sells.
function withShop(body) {
  return withBusiness({ admin_name: 'Lupita' }, async (api) => {
    await api.user({ name: 'Carlos', username: 'carlos', pin: '2222', role: 'cajero' });
    await body(api);
  });
}

// Opens the customers screen from the home tile and waits until the list (or a state) is drawn.
async function openClientes(page, api, pin = '1234') {
  await openRestored(page, api, { pin, view: 'menu' });
  await page.click('#menuBody .tile[data-tile="clientes"]');
  await page.locator('#clientes.view.active').waitFor();
  await page.waitForFunction(() => !document.getElementById('clientesBody').textContent.includes('Cargando…'));
}

const rows = (page) => page.$$eval('#clientesBody .cli-row', (els) => els.map((r) => [
  r.querySelector('.cli-name').textContent, r.querySelector('.cli-sub').textContent,
]));

async function openForm(page) {
  await page.click('#clientesBody .cli-new');
  await page.locator('#modal >> text=Nuevo cliente').waitFor();
  // The name field takes the focus a moment after the dialog opens.
  await page.waitForFunction(() => document.activeElement?.id === 'cliName');
}

const MARKUP = '<img src=x onerror=alert(1)>';

pageTest('a cashier adds a customer in the form: it is listed and kept by the API, blanks trimmed away', async ({ page }) => {
  await withShop(async (api) => {
    await openClientes(page, api, '2222');
    assert.equal(await page.textContent('#clientesBody .cli-new'), '➕ Nuevo cliente');
    assert.equal(await page.textContent('#clientesBody .empty .title'), 'Sin clientes aún');
    assert.match(await page.textContent('#clientesBody .empty'), /Agrega tu primer cliente con el botón de arriba\./);

    await openForm(page);
    assert.deepEqual(await page.$$eval('#modal input', (els) => els.map((e) => [e.placeholder, e.inputMode])), [
      ['Nombre del cliente', ''], ['opcional', 'tel'], ['opcional', ''],
    ]);
    await page.fill('#cliName', '   ');
    await page.click('#modal >> text=Guardar');
    await toastSaid(page, 'El nombre es obligatorio');
    assert.equal(await modalShown(page), true);

    await page.fill('#cliName', '  Doña Rosa ');
    await page.fill('#cliPhone', ' 555 010 2030 ');
    await page.fill('#cliNotes', ' Fiado los viernes ');
    await page.click('#modal >> text=Guardar');
    await toastSaid(page, 'Cliente agregado');
    assert.equal(await modalShown(page), false);
    await page.locator('#clientesBody .cli-row').waitFor();
    assert.deepEqual(await rows(page), [['Doña Rosa', '555 010 2030 · Fiado los viernes']]);

    const listed = await api.ok('GET', '/api/customers', { token: api.token });
    assert.deepEqual(listed.map(({ name, phone, notes }) => ({ name, phone, notes })), [
      { name: 'Doña Rosa', phone: '555 010 2030', notes: 'Fiado los viernes' },
    ]);

    // Empty phone and notes go as none; Enter in a field saves.
    await openForm(page);
    await page.fill('#cliName', MARKUP);
    await page.press('#cliName', 'Enter');
    await toastSaid(page, 'Cliente agregado');
    await page.waitForFunction(() => document.querySelectorAll('#clientesBody .cli-row').length === 2);
    const markupRow = (await rows(page)).find(([name]) => name === MARKUP);
    assert.deepEqual(markupRow, [MARKUP, 'Sin teléfono']);
    const made = (await api.ok('GET', '/api/customers', { token: api.token })).find((c) => c.name === MARKUP);
    assert.equal(made.phone, null);
    assert.equal(made.notes, null);
  });
});

// The answers come from the test's own routes, so the offline script must not fetch them itself.
pageTest('a list the API cannot give shows the failure state; the form shows a refusal', async ({ page }) => {
  await withShop(async (api) => {
    await page.route('**/api/customers', (route) => (route.request().method() === 'GET'
      ? route.fulfill({ status: 500, contentType: 'text/plain', body: 'falla' })
      : route.fulfill({ status: 400, contentType: 'text/plain', body: 'el nombre es obligatorio' })));
    await openClientes(page, api);
    assert.match(await page.textContent('#clientesBody .state'), /😕\s*No se pudo cargar/);

    await page.evaluate(() => openCustomerForm());
    await page.waitForFunction(() => document.activeElement?.id === 'cliName');
    await page.fill('#cliName', 'Beto');
    await page.click('#modal >> text=Guardar');
    await toastSaid(page, 'Error: el nombre es obligatorio');
    assert.equal(await modalShown(page), true);

    await page.route('**/api/customers', (route) => route.abort());
    await page.click('#modal >> text=Guardar');
    await toastSaid(page, 'No se pudo guardar');
  });
}, { context: { serviceWorkers: 'block' } });
