// The configuration screen's business settings: what a save sends and keeps, the brand it
// applies, the features, units of measure, users and categories, each read back through the API.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { enterPin, openConfig, openTill, signIn, toastShows } from './support/till.mjs';

useBrowser();

// Lupita (PIN 1234) administers the business of every test.
const BUSINESS = { business_name: 'Abarrotes Lupita', giro: 'abarrotes', admin_name: 'Lupita' };
const withShop = (body) => withBusiness(BUSINESS, body);

const config = (api) => api.ok('GET', '/api/config');

// What a business keeps outside the business-data form.
const KEPT = {
  logo: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==',
  ticket_layout: { header: [{ t: 'big', v: 'Oferta' }, { t: 'logo', v: null }], footer: [{ t: 'line', v: null }] },
  features: { costs: true, expiry: true, inventory: true, packages: false, promos: false, supplies: true },
  custom_units: [{ key: 'manojo', label: 'Manojo' }],
  enabled_units: ['pieza', 'manojo'],
};

const primary = (page) => page.evaluate(() =>
  getComputedStyle(document.documentElement).getPropertyValue('--primary').trim());

pageTest('saving the business data keeps the logo, layout, features and units, and applies name and colour', async ({ page }) => {
  await withShop(async (api) => {
    await api.configure({ ...KEPT, auto_number: true, tax_percent: 8 });
    await openConfig(page, api);
    assert.equal(await page.inputValue('#cfgName'), 'Abarrotes Lupita');
    assert.equal(await page.isChecked('#cfgAuto'), true);
    assert.equal(await page.inputValue('#cfgGiro'), 'abarrotes');

    await page.fill('#cfgName', '  la esquina ');
    await page.fill('#cfgBranch', 'Centro');
    await page.fill('#cfgAddr', ' Calle 5 ');
    await page.fill('#cfgTax', '');
    await page.uncheck('#cfgAuto');
    // The colour applies as it is picked, before anything is saved.
    await page.fill('#cfgColor', '#1e40af');
    assert.equal(await primary(page), '#1e40af');
    assert.equal((await config(api)).brand_color, null);

    const sent = page.waitForRequest((r) => r.url().endsWith('/api/config') && r.method() === 'PUT');
    await page.click('text=💾 Guardar configuración');
    await toastShows(page, 'Configuración guardada ✓');
    const body = (await sent).postDataJSON();
    assert.equal('units_catalog' in body, false);

    const saved = await config(api);
    for (const [key, value] of Object.entries(KEPT)) assert.deepEqual(saved[key], value, key);
    assert.equal(saved.business_name, 'la esquina');
    assert.equal(saved.address, 'Calle 5');
    assert.equal(saved.tax_percent, 16);
    assert.equal(saved.auto_number, false);
    assert.equal(saved.brand_color, '#1e40af');
    assert.equal(saved.currency, 'MXN');
    assert.equal(await page.title(), 'La Esquina · Caja');
    assert.equal(await page.textContent('#homeBrand'), 'La Esquina');
    assert.equal(await primary(page), '#1e40af');
  });
});

pageTest('the tax goes out as the integer typed, and as 16 when empty or 0', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api);
    for (const [typed, sent] of [['', 16], ['0', 16], ['8', 8], ['12.7', 12], ['100', 100]]) {
      await page.fill('#cfgTax', typed);
      await page.click('text=💾 Guardar configuración');
      await toastShows(page, 'Configuración guardada ✓');
      assert.equal((await config(api)).tax_percent, sent, JSON.stringify(typed));
      await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    }
    await page.fill('#cfgName', '   ');
    await page.click('text=💾 Guardar configuración');
    await toastShows(page, 'El nombre del negocio es obligatorio');
  });
});

pageTest('a template fills the footer and the preview follows every keystroke, unsaved', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api);
    await page.selectOption('#cfgGiro', 'cafeteria');
    await page.click('text=Aplicar');
    await toastShows(page, 'Plantilla Cafetería ☕ aplicada');
    assert.equal(await page.inputValue('#cfgFooter'), '¡Vuelve pronto! ☕');
    await page.fill('#cfgName', '');
    await page.fill('#cfgBranch', '');
    await page.fill('#cfgPhone', '333 123 4567');
    await page.fill('#cfgRfc', 'XAXX010101000');
    const lines = (await page.textContent('#cfgPrev')).split('\n');
    assert.match(lines.splice(5, 1)[0], /^Fecha: \d/);
    const rule = '-'.repeat(26);
    assert.deepEqual(lines, [
      'NEGOCIO', 'Sucursal', 'Tel: 333 123 4567', 'RFC: XAXX010101000', 'Folio: A-000123', rule,
      'Gomitas surtidas 100 g   $12.00', 'Paleta                    $5.00', rule,
      'TOTAL                    $17.00', rule, '¡Vuelve pronto! ☕',
    ]);
    assert.equal((await config(api)).ticket_footer, '¡Gracias por su preferencia!');
  });
});

pageTest('when the configuration cannot be read again, a save still keeps what the page read before', async ({ page }) => {
  await withShop(async (api) => {
    await api.configure(KEPT);
    await openConfig(page, api);
    await page.route('**/api/config', (route) =>
      (route.request().method() === 'GET' ? route.abort() : route.fallback()));
    await page.evaluate(() => showConfig());
    assert.equal(await page.inputValue('#cfgName'), 'Abarrotes Lupita');
    await page.click('text=💾 Guardar configuración');
    await toastShows(page, 'Configuración guardada ✓');
    const saved = await config(api);
    for (const [key, value] of Object.entries(KEPT)) assert.deepEqual(saved[key], value, key);
  });
}, { context: { serviceWorkers: 'block' } });

pageTest('turning features off stores all six and redraws the bar, the till and this screen', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'funciones' });
    const rows = await page.$$eval('.feat-row', (r) => r.map((n) => [n.querySelector('b').textContent, n.querySelector('input').checked]));
    assert.deepEqual(rows, [
      ['Control de existencias', true], ['Costos y márgenes', true], ['Caducidad (por lote)', false],
      ['Paquetes', true], ['Insumos / empaque', true], ['Promociones y mayoreo', true],
    ]);
    await page.evaluate(() => {
      window.redrawn = [];
      for (const name of ['renderTopbar', 'renderChips', 'renderCart']) {
        const draw = window[name];
        window[name] = (...args) => {
          window.redrawn.push(name);
          return draw(...args);
        };
      }
    });
    await page.uncheck('[data-feat="inventory"]');
    await page.uncheck('[data-feat="promos"]');
    await page.check('[data-feat="expiry"]');
    await page.click('text=💾 Guardar funciones');
    await toastShows(page, 'Funciones guardadas ✓');
    assert.deepEqual((await config(api)).features, {
      costs: true, expiry: true, inventory: false, packages: true, promos: false, supplies: true,
    });
    assert.deepEqual(await page.evaluate(() => window.redrawn), ['renderTopbar', 'renderChips', 'renderCart']);
    assert.deepEqual(await page.evaluate(() => ['inventory', 'promos', 'expiry'].map((k) => featOn(k))), [false, false, true]);

    // The page opened again reads them back from the API.
    await openTill(page, api, { reload: true });
    await page.locator('.cfg-tab.active[data-tab="negocio"]').waitFor();
    await page.click('.cfg-tab[data-tab="funciones"]');
    const states = await page.$$eval('[data-feat]', (b) => b.map((n) => [n.dataset.feat, n.checked]));
    assert.deepEqual(Object.fromEntries(states), {
      inventory: false, costs: true, expiry: true, packages: true, supplies: true, promos: false,
    });
  });
});

pageTest('unit keys from their labels', async ({ page }) => {
  await withShop(async (api) => {
    await openTill(page, api);
    const cases = [
      ['Rollo de 50 m', 'rollo_de_50_m'], ['  Manojo  ', 'manojo'], ['Kg', 'kg'], ['Café/Té', 'café_té'],
      ['ÑANDÚ ÜBER', 'ñandú_über'], ['--Caja (12)--', 'caja_12'], ['!!!', ''], ['Straße', 'stra_e'],
    ];
    const got = await page.evaluate((labels) => labels.map((l) => slugifyUnit(l)), cases.map((c) => c[0]));
    cases.forEach(([label, key], i) => assert.equal(got[i], key, label));
  });
});

pageTest('units: a built-in name is refused, an own unit is added enabled, removed, and one unit stays required', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'unidades' });
    const chips = await page.$$eval('#unitChips input', (b) => b.filter((n) => n.checked).map((n) => n.dataset.unit));
    assert.deepEqual(chips, ['pieza', 'kg', 'caja', 'bulto', 'bolsa']);

    await page.fill('#unitNew', 'Kg');
    await page.click('text=➕ Agregar');
    await toastShows(page, 'Esa unidad ya existe');
    await page.fill('#unitNew', '  ');
    await page.press('#unitNew', 'Enter');
    await toastShows(page, 'Escribe el nombre de la unidad');

    // The boxes ticked on screen, not the stored ones, go with the new unit.
    await page.uncheck('#unitChips [data-unit="bulto"]');
    await page.check('#unitChips [data-unit="litro"]');
    await page.fill('#unitNew', 'Rollo de 50 m');
    await page.press('#unitNew', 'Enter');
    await toastShows(page, 'Unidad "Rollo de 50 m" agregada y habilitada ✓');
    let saved = await config(api);
    assert.deepEqual(saved.custom_units, [{ key: 'rollo_de_50_m', label: 'Rollo de 50 m' }]);
    assert.deepEqual(saved.enabled_units, ['pieza', 'kg', 'litro', 'caja', 'bolsa', 'rollo_de_50_m']);
    assert.match(await page.textContent('#customUnits'), /📐 Rollo de 50 m clave: rollo_de_50_m/);
    assert.equal(await page.isChecked('#unitChips [data-unit="rollo_de_50_m"]'), true);

    await page.fill('#unitNew', 'rollo de 50 M');
    await page.click('text=➕ Agregar');
    await toastShows(page, 'Esa unidad ya existe');

    await page.click('#customUnits >> text=Quitar');
    await toastShows(page, 'Unidad quitada');
    saved = await config(api);
    assert.deepEqual(saved.custom_units, []);
    assert.deepEqual(saved.enabled_units, ['pieza', 'kg', 'litro', 'caja', 'bolsa']);
    assert.equal(await page.locator('#unitChips [data-unit="rollo_de_50_m"]').count(), 0);

    for (const box of await page.$$('#unitChips input:checked')) await box.uncheck();
    await page.click('text=💾 Guardar unidades');
    await toastShows(page, 'Habilita al menos una unidad');
    await page.check('#unitChips [data-unit="docena"]');
    await page.click('text=💾 Guardar unidades');
    await toastShows(page, 'Unidades guardadas ✓');
    assert.deepEqual((await config(api)).enabled_units, ['docena']);
  });
});

// The user form's fields, then its confirm button.
async function fillUser(page, { name, username, pin, role }) {
  if (name !== undefined) await page.fill('#ufName', name);
  if (username !== undefined) await page.fill('#ufUser', username);
  if (pin !== undefined) await page.fill('#ufPin', pin);
  if (role) await page.selectOption('#ufRole', role);
  await page.click('#modal [data-act="user-save"]');
}

pageTest('a cashier created here signs in on the PIN pad; editing can make a user inactive', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'usuarios' });
    await page.locator('#userList .urow').first().waitFor();
    assert.deepEqual(await page.$$eval('#userList .urow', (r) => r.map((n) => n.innerText.replace(/\s+/g, ' ').trim())),
      ['L Lupita @lupita · Administrador Editar']);

    await page.click('text=+ Nuevo usuario');
    assert.equal(await page.textContent('#modal h3'), 'Nuevo usuario');
    assert.equal(await page.inputValue('#ufRole'), 'cajero');
    assert.equal(await page.getAttribute('#ufPin', 'type'), 'password');
    for (const [fields, text] of [
      [{ name: ' ', username: 'rosa', pin: '5678' }, 'El nombre es obligatorio'],
      [{ name: 'Rosa María', username: ' ', pin: '5678' }, 'El usuario es obligatorio'],
      [{ name: 'Rosa María', username: 'rosa', pin: '567' }, 'El PIN debe ser de 4 dígitos'],
      [{ name: 'Rosa María', username: 'rosa', pin: '56a8' }, 'El PIN debe ser de 4 dígitos'],
      // Lupita's: the PIN pad would not know who is signing in.
      [{ name: 'Rosa María', username: 'rosa', pin: '1234' }, 'Error: ese PIN ya lo usa otro usuario'],
    ]) {
      await fillUser(page, fields);
      await toastShows(page, text);
    }
    assert.equal((await api.ok('GET', '/api/users', { token: api.token })).length, 1);
    await fillUser(page, { pin: '5678' });
    await toastShows(page, 'Usuario guardado ✓');
    assert.equal(await page.locator('#overlay.show').count(), 0);
    await page.getByText('@rosa · Cajero').waitFor();
    // The sign-in roster is read again with the list.
    await page.waitForFunction(() => roster.map((u) => u.username).sort().join() === 'lupita,rosa');

    await page.evaluate(() => logout());
    await page.locator('#login.view.active').waitFor();
    await signIn(page, '5678');
    assert.deepEqual(await page.evaluate(() => currentUser.name + ' ' + currentUser.role), 'Rosa María cajero');

    await page.evaluate(() => logout());
    await openConfig(page, api, { tab: 'usuarios' });
    await page.click('.urow:has-text("@rosa") >> text=Editar');
    assert.equal(await page.textContent('#modal h3'), 'Editar usuario');
    assert.equal(await page.locator('#ufUser').count(), 0);
    assert.match(await page.textContent('#modal'), /PIN \(dejar vacío = sin cambio\)/);
    await page.fill('#ufPin', '99');
    await page.click('#modal [data-act="user-save"]');
    await toastShows(page, 'El PIN debe ser de 4 dígitos');
    await page.fill('#ufPin', '1234');
    await page.click('#modal [data-act="user-save"]');
    await toastShows(page, 'Error: ese PIN ya lo usa otro usuario');
    assert.equal(await page.locator('#overlay.show').count(), 1);
    await page.fill('#ufPin', '');
    await page.selectOption('#ufRole', 'inventarista');
    await page.uncheck('#ufActive');
    await page.click('#modal [data-act="user-save"]');
    await toastShows(page, 'Usuario guardado ✓');
    await page.getByText('@rosa · Inventarista · inactivo').waitFor();
    const rosa = (await api.ok('GET', '/api/users', { token: api.token })).find((u) => u.username === 'rosa');
    assert.equal(rosa.role, 'inventarista');
    assert.equal(rosa.active, false);
    await page.waitForFunction(() => roster.map((u) => u.username).join() === 'lupita');
    // The PIN was left as it was.
    await page.evaluate(() => logout());
    const res = await enterPin(page, '5678');
    assert.equal(res.status(), 401);
  });
});

pageTest('categories: the list with names only products use, add with Enter, delete', async ({ page }) => {
  await withShop(async (api) => {
    await api.product({ name: 'Refresco', price_minor: 1800, category: 'Bebidas' });
    await api.ok('POST', '/api/categories', { body: { name: 'Abarrotes' }, token: api.token });
    await openConfig(page, api, { tab: 'categorias' });
    const rows = () => page.$$eval('#catList .cfgrow', (r) => r.map((n) => n.innerText.replace(/\s+/g, ' ').trim()));
    await page.locator('#catList .cfgrow').first().waitFor();
    assert.deepEqual(await rows(), ['🏷️ Abarrotes Borrar', '🏷️ Bebidas usada en productos (aún no está en el catálogo)']);

    await page.click('text=➕ Agregar');
    await toastShows(page, 'Escribe el nombre');
    await page.fill('#catNew', ' Dulces ');
    await page.press('#catNew', 'Enter');
    await toastShows(page, 'Categoría agregada ✓');
    assert.equal(await page.inputValue('#catNew'), '');
    assert.deepEqual(await rows(), ['🏷️ Abarrotes Borrar', '🏷️ Bebidas usada en productos (aún no está en el catálogo)', '🏷️ Dulces Borrar']);

    await page.fill('#catNew', 'x'.repeat(41));
    await page.click('text=➕ Agregar');
    await toastShows(page, 'Error: nombre de categoría inválido');

    await page.click('#catList .cfgrow:has-text("Abarrotes") >> text=Borrar');
    await toastShows(page, 'Categoría borrada');
    const names = (await api.ok('GET', '/api/categories', { token: api.token })).map((c) => c.name);
    assert.deepEqual(names, ['Bebidas', 'Dulces']);
  });
});

pageTest('the editor\'s category picker: matches, keys, pick and inline create', async ({ page }) => {
  await withShop(async (api) => {
    for (const name of ['Dulces', 'Dulces finos', 'Botanas']) {
      await api.ok('POST', '/api/categories', { body: { name }, token: api.token });
    }
    await openConfig(page, api);
    await page.evaluate(() => {
      window.marks = 0;
      window.npMark = () => window.marks++;
      openModal(html`<h3>Categoría</h3>${catPickerHtml('')}`);
    });
    const box = () => page.$$eval('#npCatBox.open > *', (r) => r.map((n) => (n.classList.contains('hl') ? '> ' : '') + n.textContent));
    await page.focus('#npCat');
    await page.locator('#npCatBox.open').waitFor();
    assert.deepEqual(await box(), ['🏷️ Botanas', '🏷️ Dulces', '🏷️ Dulces finos']);

    await page.locator('#npCat').pressSequentially('DUL');
    assert.deepEqual(await box(), ['🏷️ Dulces', '🏷️ Dulces finos', '➕ Crear "DUL"']);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await box(), ['🏷️ Dulces', '🏷️ Dulces finos', '➕ Crear "DUL"']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await box(), ['🏷️ Dulces', '> 🏷️ Dulces finos', '➕ Crear "DUL"']);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#npCat'), 'Dulces');
    assert.equal(await page.locator('#npCatBox.open').count(), 0);
    assert.equal(await page.evaluate(() => window.marks), 1);

    // An exact name ignoring case offers no create row.
    await page.fill('#npCat', 'botanas');
    assert.deepEqual(await box(), ['🏷️ Botanas']);
    await page.fill('#npCat', 'zzz');
    await page.fill('#npCat', '');
    await page.fill('#npCat', ' ');
    assert.deepEqual(await box(), ['🏷️ Botanas', '🏷️ Dulces', '🏷️ Dulces finos']);

    await page.fill('#npCat', 'Frutas');
    await page.click('#npCatBox >> text=➕ Crear "Frutas"');
    await toastShows(page, 'Categoría "Frutas" creada ✓');
    assert.equal(await page.evaluate(() => window.marks), 2);
    assert.ok((await api.ok('GET', '/api/categories', { token: api.token })).some((c) => c.name === 'Frutas'));
    await page.fill('#npCat', 'fru');
    assert.deepEqual(await box(), ['🏷️ Frutas', '➕ Crear "fru"']);
    await page.click('#npCatBox >> text=🏷️ Frutas');
    assert.equal(await page.inputValue('#npCat'), 'Frutas');

    await page.fill('#npCat', 'Semillas');
    await page.keyboard.press('Enter');
    await toastShows(page, 'Categoría "Semillas" creada ✓');
    // Leaving the field closes its box.
    await page.fill('#npCat', 'S');
    await page.locator('#npCatBox.open').waitFor();
    await page.click('#modal h3');
    await page.locator('#npCatBox.open').waitFor({ state: 'detached' });
  });
});

const MARKUP = '<img src=x onerror=alert(1)>';
const QUOTE = `x" onfocus="alert(1)`;

pageTest('names with markup or quotes stay text in every panel and field', async ({ page }) => {
  await withShop(async (api) => {
    await api.configure({
      business_name: QUOTE, address: MARKUP, custom_units: [{ key: 'manojo', label: MARKUP }],
      ticket_layout: { header: [{ t: 'text', v: QUOTE }, { t: 'big', v: MARKUP }], footer: [] },
    });
    await api.ok('POST', '/api/categories', { body: { name: MARKUP }, token: api.token });
    await api.product({ name: 'Refresco', price_minor: 100, category: QUOTE });
    await api.user({ name: MARKUP, username: 'rosa', pin: '5678', role: 'cajero' });
    await openConfig(page, api);
    assert.equal(await page.inputValue('#cfgName'), QUOTE);
    assert.equal(await page.inputValue('#cfgAddr'), MARKUP);
    assert.match(await page.textContent('#cfgPrev'), /<img src=x onerror=alert\(1\)>/);

    await page.click('.cfg-tab[data-tab="ticket"]');
    assert.deepEqual(await page.$$eval('.tk-in', (i) => i.map((n) => n.value)), [QUOTE, MARKUP]);
    assert.match(await page.textContent('#tkPrev'), /<IMG SRC=X ONERROR=ALERT\(1\)>/);

    await page.click('.cfg-tab[data-tab="categorias"]');
    await page.locator('#catList .cfgrow').nth(1).waitFor();
    assert.match(await page.textContent('#catList'), /<img src=x onerror=alert\(1\)>/);

    await page.click('.cfg-tab[data-tab="usuarios"]');
    await page.getByText('@rosa · Cajero').waitFor();
    await page.click('.urow:has-text("@rosa") >> text=Editar');
    assert.equal(await page.inputValue('#ufName'), MARKUP);
    await page.click('#modal >> text=Cancelar');

    await page.click('.cfg-tab[data-tab="unidades"]');
    assert.match(await page.textContent('#customUnits'), /📐 <img src=x onerror=alert\(1\)> clave: manojo/);

    await page.evaluate(() => {
      openModal(html`<h3>Categoría</h3>${catPickerHtml('')}`);
    });
    await page.focus('#npCat');
    await page.locator('#npCatBox.open').waitFor();
    assert.match(await page.textContent('#npCatBox'), /<img src=x onerror=alert\(1\)>/);
    assert.equal(await page.locator('img[src="x"], [onerror], [onfocus]').count(), 0);
  });
});
