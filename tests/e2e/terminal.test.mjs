// The configuration screen's ticket and logo, this terminal's own settings (identity, input
// mode, sync settings, printer through the desktop program), the menu QR, the starter
// catalogue, the data tools and the about card.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { openConfig, shownView, storage, toastShows } from './support/till.mjs';

useBrowser();

// Lupita (PIN 1234) administers the business of every test.
const BUSINESS = { business_name: 'Dulcería Sol', branch: 'Centro', admin_name: 'Lupita' };
const withShop = (body) => withBusiness(BUSINESS, body);

const config = (api) => api.ok('GET', '/api/config');
const terminal = async (page) => JSON.parse((await storage(page)).posTerminal || '{}');

// Tests that stand in for the desktop program's routes keep the offline script out: requests it
// answers would pass the browser's interception by.
const FAKE_SHELL = { context: { serviceWorkers: 'block' } };

// The ticket blocks on screen, section by section: [kind icon, text or note].
const blocks = (page) => page.$$eval('.tk-sec', (secs) => secs.map((s) => [...s.querySelectorAll('.tk-block')].map((b) => {
  const input = b.querySelector('input');
  return [b.querySelector('.tk-ic').textContent, input ? input.value : b.querySelector('.tk-note').textContent];
})));

pageTest('ticket blocks: added, typed, ordered and saved without blank texts', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'ticket' });
    assert.deepEqual(await page.$$eval('.tk-empty', (e) => e.map((n) => n.textContent)), ['Sin bloques todavía.', 'Sin bloques todavía.']);
    const add = (sec, label) => page.click(`.tk-sec[data-sec="${sec}"] .tk-add >> text=${label}`);
    await add('header', 'Texto');
    await add('header', 'Destacado');
    await add('header', 'Logo');
    await add('footer', 'Línea');
    await add('footer', 'Texto');
    await add('footer', 'Espacio');
    const inputs = page.locator('.tk-in');
    await inputs.nth(0).fill('   ');
    await inputs.nth(1).fill('Oferta del día');
    await inputs.nth(2).fill('Vuelva pronto');
    assert.equal(await page.getAttribute('.tk-in.big', 'maxlength'), '60');

    // The preview follows the typing; "big" shows in capitals.
    const preview = await page.textContent('#tkPrev');
    assert.match(preview, /^Dulcería Sol\nCentro\n {3}\nOFERTA DEL DÍA/);
    assert.match(preview, /\$17\.00\n─{28}\n[^\n]+\n─{28}\nVuelva pronto\n$/);

    // ↑ at the top and ↓ at the bottom change nothing.
    await page.click('.tk-sec[data-sec="header"] .tk-block >> nth=0 >> [data-step="-1"]');
    await page.click('.tk-sec[data-sec="header"] .tk-block >> nth=2 >> [data-step="1"]');
    await page.click('.tk-sec[data-sec="header"] .tk-block >> nth=2 >> [data-step="-1"]');
    await page.click('.tk-sec[data-sec="footer"] .tk-block >> nth=0 >> .danger');
    assert.deepEqual(await blocks(page), [
      [['📝', '   '], ['🖼️', '🖼️ logo del negocio (se imprime aquí)'], ['🔠', 'Oferta del día']],
      [['📝', 'Vuelva pronto'], ['⬜', '(espacio en blanco)']],
    ]);

    await page.click('text=💾 Guardar ticket');
    await toastShows(page, 'Ticket guardado ✓');
    assert.deepEqual((await config(api)).ticket_layout, {
      header: [{ t: 'logo', v: null }, { t: 'big', v: 'Oferta del día' }],
      footer: [{ t: 'text', v: 'Vuelva pronto' }, { t: 'space', v: null }],
    });
    // Drawn again from what was saved.
    assert.deepEqual(await blocks(page), [
      [['🖼️', '🖼️ logo del negocio (se imprime aquí)'], ['🔠', 'Oferta del día']],
      [['📝', 'Vuelva pronto'], ['⬜', '(espacio en blanco)']],
    ]);
  });
});

// An image file made by the page's own canvas: a colour gradient, or noise that no JPEG
// squeezes small.
async function imageFile(page, width, height, { noise = false, name = 'logo.png' } = {}) {
  const base64 = await page.evaluate(([w, h, n]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    if (n) {
      const pixels = ctx.createImageData(w, h);
      for (let i = 0; i < pixels.data.length; i++) pixels.data[i] = (i * 2654435761) >>> 24;
      ctx.putImageData(pixels, 0, 0);
    } else {
      const g = ctx.createLinearGradient(0, 0, w, h);
      g.addColorStop(0, '#f97316');
      g.addColorStop(1, '#1e40af');
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, w, h);
    }
    return canvas.toDataURL('image/png').split(',')[1];
  }, [width, height, noise]);
  return { name, mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') };
}

// The stored logo's type and size, read by the page.
function logoSize(page, logo) {
  return page.evaluate((src) => new Promise((done) => {
    const img = new Image();
    img.onload = () => done([src.slice(0, 23), img.naturalWidth, img.naturalHeight]);
    img.src = src;
  }), logo);
}

pageTest('a wide logo is stored as a 300 px JPEG and shows at the logo block of the preview', async ({ page }) => {
  await withShop(async (api) => {
    await api.configure({
      ticket_footer: '¡Gracias!',
      ticket_layout: { header: [{ t: 'text', v: 'Arriba' }, { t: 'logo' }, { t: 'text', v: 'Abajo' }], footer: [] },
    });
    await openConfig(page, api, { tab: 'ticket' });
    assert.equal(await page.textContent('#tkLogoBox'), 'Sin logo');
    assert.equal(await page.locator('#tkPrev img').count(), 0);
    await page.setInputFiles('#tkLogoFile', await imageFile(page, 1200, 600));
    await toastShows(page, 'Logo guardado ✓');
    const { logo } = await config(api);
    assert.deepEqual(await logoSize(page, logo), ['data:image/jpeg;base64,', 300, 150]);
    assert.equal(await page.inputValue('#tkLogoFile'), '');

    // The logo takes the place of its block, between the text runs.
    const shown = await page.$$eval('#tkPrev > *', (nodes) => nodes.map((n) => {
      if (n.tagName !== 'PRE') return n.tagName;
      const lines = n.textContent.split('\n');
      return [lines[0], lines.at(-1)];
    }));
    assert.deepEqual(shown, [['Dulcería Sol', 'Arriba'], 'IMG', ['Abajo', '¡Gracias!']]);
    const img = await page.$eval('#tkPrev img', (n) => [n.getAttribute('src') === bizCfg.logo, getComputedStyle(n).maxWidth, getComputedStyle(n).filter]);
    assert.deepEqual(img, [true, '160px', 'grayscale(1)']);
    assert.equal(await page.locator('#tkLogoBox img').count(), 1);
    assert.ok(await page.getByText('🖼️ Cambiar logo').isVisible());

    await page.evaluate(() => $('toast').classList.remove('show'));
    await page.setInputFiles('#tkLogoFile', await imageFile(page, 200, 80));
    await toastShows(page, 'Logo guardado ✓');
    assert.deepEqual(await logoSize(page, (await config(api)).logo), ['data:image/jpeg;base64,', 200, 80]);

    await page.click('text=✕ Quitar logo');
    await toastShows(page, 'Logo quitado');
    assert.equal((await config(api)).logo, null);
    assert.equal(await page.textContent('#tkLogoBox'), 'Sin logo');
    assert.deepEqual(await page.$$eval('#tkPrev > *', (n) => n.map((e) => e.tagName)), ['PRE', 'PRE']);
  });
});

pageTest('a logo that cannot be read or made small enough is not saved', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'ticket' });
    await page.setInputFiles('#tkLogoFile', { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('no es una imagen') });
    await toastShows(page, 'No se pudo leer la imagen');
    await page.setInputFiles('#tkLogoFile', await imageFile(page, 300, 2400, { noise: true }));
    await toastShows(page, 'La imagen es demasiado grande');
    assert.equal((await config(api)).logo, null);
  });
});

pageTest('this terminal: its name and number kept on the device with the printer choice, its central on this node\'s server', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'red' });
    await page.evaluate(() => localStorage.setItem('posTerminal', JSON.stringify({
      caja_name: 'Caja 1', caja_num: '1', printer: { name: 'POS-58', enabled: false, cut: true, drawer: false, narrow: true, codepage: 'ascii' },
    })));
    await page.click('.cfg-tab[data-tab="red"]');
    assert.equal(await page.inputValue('#cfgCajaName'), 'Caja 1');
    assert.deepEqual(await page.$$eval('.mode-card', (c) => c.map((n) => [n.querySelector('b').textContent, n.classList.contains('on')])),
      [['Teclado y escáner', true], ['Pantalla táctil', false]]);
    await page.waitForFunction(() => document.getElementById('syncStatus').textContent === 'Aún no has sincronizado.');

    await page.click('.mode-card[data-mode="touch"]');
    await toastShows(page, 'Modo pantalla táctil 👆');
    assert.equal((await terminal(page)).input_mode, 'touch');
    assert.equal(await page.evaluate(() => kbMode()), false);
    assert.equal(await page.locator('.mode-card.on[data-mode="touch"]').count(), 1);

    await page.fill('#cfgCajaName', ' Mostrador ');
    await page.fill('#cfgCajaNum', ' 2 ');
    await page.fill('#cfgServer', ' https://central.example.com// ');
    // A new central wants its key.
    await page.click('text=💾 Guardar esta caja');
    await toastShows(page, 'Error: Escribe la clave de sincronización del central');
    await page.fill('#cfgServerKey', ' 0123456789abcdef0123456789abcdef ');
    await page.click('text=💾 Guardar esta caja');
    await toastShows(page, 'Configuración guardada ✓');
    assert.deepEqual(await terminal(page), {
      caja_name: 'Mostrador', caja_num: '2', input_mode: 'touch',
      printer: { name: 'POS-58', enabled: false, cut: true, drawer: false, narrow: true, codepage: 'ascii' },
    });
    assert.deepEqual(await api.ok('GET', '/api/sync/central', { token: api.token }),
      { has_key: true, name: 'Mostrador', url: 'https://central.example.com' });
    assert.equal(await page.inputValue('#cfgServerKey'), '');
    assert.equal(await page.locator('#cfgAutosync').count(), 0);

    // "Sincronizar ahora" keeps what is on screen and hands the run to the server.
    await page.evaluate(() => {
      window.runs = [];
      window.syncNow = async () => window.runs.push('run');
    });
    await page.click('text=🔄 Sincronizar ahora');
    await page.waitForFunction(() => window.runs.length === 1);
  });
});

const PRN_WARNING = '⚠️ La impresión directa no está disponible aquí (estás en el navegador/nube). Abre la app de escritorio Zelmor POS en la computadora conectada a la impresora para configurarla. Mientras tanto, «Imprimir» usa el diálogo de impresión del navegador / Guardar como PDF.';

pageTest('outside the desktop program the printer panel only warns', async ({ page }) => {
  await withShop(async (api) => {
    // This server has no print routes: an unknown path answers with the page itself.
    const res = await api.call('GET', '/api/print/printers');
    assert.equal(res.status, 200);
    assert.match(res.type, /text\/html/);
    await openConfig(page, api, { tab: 'impresora' });
    await page.locator('#prnStatus.warn').waitFor();
    assert.equal((await page.textContent('#prnStatus')).replace(/\s+/g, ' '), PRN_WARNING);
    assert.equal(await page.isVisible('#prnBlock'), false);
    assert.equal(await page.locator('#prnStatus b').textContent(), 'app de escritorio Zelmor POS');

    for (const fulfil of [{ status: 500, body: 'x' }, { status: 200, json: { ok: true } }]) {
      await page.unroute('**/api/print/printers');
      await page.route('**/api/print/printers', (route) => route.fulfill(fulfil));
      await page.click('.cfg-tab[data-tab="impresora"]');
      await page.locator('#prnStatus.warn').waitFor();
      assert.equal(await page.isVisible('#prnBlock'), false);
    }
  });
}, FAKE_SHELL);

pageTest('inside the desktop program the printers are listed, every change is kept, and a test print is sent', async ({ page }) => {
  await withShop(async (api) => {
    const sent = [];
    await page.route('**/api/print/printers', (route) => route.fulfill({ json: { printers: ['EPSON TM-T20', 'POS-58'] } }));
    await page.route('**/api/print/test', (route) => {
      sent.push(['test', route.request().postDataJSON()]);
      return route.fulfill({ json: { ok: true, error: null } });
    });
    await page.route('**/api/print/drawer', (route) => {
      sent.push(['drawer', route.request().postDataJSON()]);
      return route.fulfill({ json: { ok: false, error: 'sin papel' } });
    });
    await openConfig(page, api, { tab: 'impresora' });
    await page.locator('#prnBlock:not([hidden])').waitFor();
    // The card says what printing does on this system: the printer's queue in the desktop
    // program, the browser's dialog elsewhere.
    assert.equal((await page.textContent('#prnDesc')).replace(/\s+/g, ' '),
      'Impresión directa a una impresora térmica (ESC/POS) por la cola de impresión del sistema (CUPS): corta el papel y abre el cajón de dinero automáticamente. Se configura por caja. Funciona en la app de escritorio Zelmor POS; en el navegador se usa el diálogo de impresión / Guardar PDF.');
    assert.deepEqual(await page.$$eval('#prnName option', (o) => o.map((n) => n.textContent)), ['— elegir —', 'EPSON TM-T20', 'POS-58']);
    assert.equal(await page.textContent('#prnStatus'), '');
    assert.deepEqual(await page.$$eval('#prnBlock input[type=checkbox]', (b) => b.map((n) => n.checked)), [true, true, true, false]);

    await page.click('text=🖨️ Imprimir prueba');
    await toastShows(page, 'Elige una impresora primero');
    assert.equal(sent.length, 0);

    await page.selectOption('#prnName', 'POS-58');
    await toastShows(page, 'Configuración guardada ✓');
    await page.check('#prnNarrow');
    await page.uncheck('#prnDrawer');
    await page.selectOption('#prnCode', 'ascii');
    assert.deepEqual((await terminal(page)).printer,
      { name: 'POS-58', enabled: true, cut: true, drawer: false, narrow: true, codepage: 'ascii' });

    await page.click('text=🖨️ Imprimir prueba');
    await toastShows(page, 'Enviado a la impresora ✓');
    await page.click('text=💵 Abrir cajón');
    await toastShows(page, 'Impresora: sin papel');
    const body = { printer: 'POS-58', cut: true, drawer: false, narrow: true, codepage: 'ascii' };
    assert.deepEqual(sent, [['test', body], ['drawer', body]]);

    // Drawn again, the stored choice is preselected; with no printers the panel says so.
    await page.click('.cfg-tab[data-tab="impresora"]');
    await page.locator('#prnBlock:not([hidden])').waitFor();
    assert.equal(await page.inputValue('#prnName'), 'POS-58');
    assert.equal(await page.inputValue('#prnCode'), 'ascii');
    await page.unroute('**/api/print/printers');
    await page.route('**/api/print/printers', (route) => route.fulfill({ json: { printers: [] } }));
    await page.click('#prnBlock [data-act="prn-refresh"]');
    await page.getByText('No se detectaron impresoras en el sistema. Agrega tu impresora térmica como cola de impresión (CUPS', { exact: false }).waitFor();
    assert.deepEqual(await page.$$eval('#prnName option', (o) => o.map((n) => n.textContent)), ['— elegir —', 'POS-58']);

    // A print route that is not there (the page outside the program) says so.
    await page.unroute('**/api/print/test');
    await page.click('text=🖨️ Imprimir prueba');
    await toastShows(page, 'No hay driver de impresión aquí (usa la app de escritorio)');
  });
}, FAKE_SHELL);

pageTest('the menu QR loads, its link is copied and opens the menu, and it prints through a hidden frame', async ({ page, context }) => {
  await withShop(async (api) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await openConfig(page, api, { tab: 'menuqr' });
    const menu = `${api.url}/menu`;
    await page.waitForFunction(() => document.getElementById('qrImg')?.complete);
    assert.deepEqual(await page.$eval('#qrImg', (n) => [n.naturalWidth > 0, n.getAttribute('src')]),
      [true, `/api/public/menu/qr?url=${encodeURIComponent(menu)}`]);
    assert.equal(await page.inputValue('#qrLink'), menu);
    assert.deepEqual(await page.$eval('#qrOpen', (a) => [a.href, a.target]), [menu, '_blank']);

    await page.click('text=Copiar');
    await toastShows(page, 'Liga copiada ✓');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), menu);

    const printed = page.evaluate(() => new Promise((done) => {
      new MutationObserver((changes, watch) => {
        for (const change of changes) {
          for (const frame of change.addedNodes) {
            if (frame.tagName !== 'IFRAME') continue;
            const doc = frame.contentDocument;
            const img = doc.querySelector('img');
            done([doc.title, doc.querySelector('h1').textContent, doc.body.innerText.includes('Escanea para ver nuestro menú'),
              img.getAttribute('src'), img.getAttribute('width'), frame.offsetWidth]);
            watch.disconnect();
          }
        }
      }).observe(document.body, { childList: true });
    }));
    await page.click('text=🖨️ Imprimir');
    assert.deepEqual(await printed, ['Menú QR', 'Dulcería Sol', true,
      `${api.url}/api/public/menu/qr?url=${encodeURIComponent(menu)}`, '340', 0]);
    await page.waitForFunction(() => !document.querySelector('iframe'));

    await page.route('**/api/public/menu/qr**', (route) => route.fulfill({ status: 400, body: 'url inválida' }));
    await page.click('.cfg-tab[data-tab="menuqr"]');
    await page.getByText('No se pudo generar el QR').waitFor();
  });
}, FAKE_SHELL);

pageTest('the starter catalogue loads a business type once; loading it again duplicates nothing', async ({ page }) => {
  await withShop(async (api) => {
    const catalogs = await api.ok('GET', '/api/catalogs', { token: api.token });
    await openConfig(page, api, { tab: 'catalogo' });
    await page.locator('[data-act="catalog-import"]').first().waitFor();
    assert.equal(await page.locator('[data-act="catalog-import"]').count(), catalogs.length);
    const first = catalogs[0];
    const button = page.locator(`[data-catalog="${first.key}"]`);
    await button.click();
    await toastShows(page, `✅ ${first.label}: ${first.count} producto(s) cargados — ve a Inventario para descartar lo que no manejes`);
    assert.equal(await button.textContent(), '✅ Cargado');
    assert.equal(await button.isDisabled(), true);
    assert.equal((await api.ok('GET', '/api/products', { token: api.token })).length, first.count);
    // The category list and the product list are read again.
    await page.waitForFunction((n) => invList.length === n && catalogCats.length > 0, first.count);

    await page.click('.cfg-tab[data-tab="catalogo"]');
    await page.locator(`[data-catalog="${first.key}"]`).click();
    await toastShows(page, `✅ ${first.label}: 0 producto(s) cargados (${first.count} ya existían) — ve a Inventario para descartar lo que no manejes`);
    assert.equal((await api.ok('GET', '/api/products', { token: api.token })).length, first.count);
  });
});

pageTest('resetting the demo data asks first, then brings every product back to 100', async ({ page }) => {
  await withShop(async (api) => {
    const ids = [
      await api.product({ name: 'Paleta', price_minor: 500, initial_stock_milli: 7000 }),
      await api.product({ name: 'Cacahuate', price_minor: 18000, sold_by: 'weight', initial_stock_milli: 2500 }),
      await api.product({ name: 'Chicle', price_minor: 250 }),
    ];
    await api.ok('POST', '/api/inventory/adjust', { body: { variant_id: ids[2], delta_units: 40, reason: 'restock' }, token: api.token });
    await openConfig(page, api, { tab: 'datos' });
    await page.click('text=Reiniciar datos de demostración');
    assert.equal(await page.textContent('#modal h3'), '¿Reiniciar datos?');
    await page.click('#modal >> text=Cancelar');
    const stock = async () => Object.fromEntries((await api.ok('GET', '/api/products', { token: api.token }))
      .map((p) => [p.name, p.stock_units]));
    assert.deepEqual(await stock(), { Paleta: 7, Cacahuate: 2, Chicle: 40 });

    await page.evaluate(() => (cart = [{ name: 'x' }]));
    await page.click('text=Reiniciar datos de demostración');
    await page.click('text=Sí, reiniciar');
    await toastShows(page, 'Datos reiniciados');
    assert.equal(await shownView(page), 'menu');
    assert.equal(await page.evaluate(() => cart.length), 0);
    assert.deepEqual(await stock(), { Paleta: 100, Cacahuate: 100, Chicle: 100 });
  });
});

pageTest('the wizard runs again from the data tab; the about card names the till and the user', async ({ page }) => {
  await withShop(async (api) => {
    await openConfig(page, api, { tab: 'acerca' });
    const rows = () => page.$$eval('#configPanel .cfgrow', (r) => r.map((n) => n.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(await rows(), ['Sistema Zelmor POS', 'Versión web (siempre al día)', 'Esta caja —', 'Cajero actual Lupita · admin']);
    await page.evaluate(() => {
      localStorage.setItem('posTerminal', JSON.stringify({ caja_name: 'Mostrador', caja_num: '3' }));
      updState = { current: '1.4.0' };
    });
    await page.click('.cfg-tab[data-tab="acerca"]');
    assert.deepEqual(await rows(), ['Sistema Zelmor POS', 'Versión 1.4.0', 'Esta caja Mostrador · #3', 'Cajero actual Lupita · admin']);

    await page.evaluate(() => localStorage.setItem('onboarded', '1'));
    await page.click('.cfg-tab[data-tab="datos"]');
    await page.click('text=🚀 Ejecutar asistente');
    assert.equal(await shownView(page), 'onboarding');
    assert.equal((await storage(page)).onboarded, undefined);
  });
});
