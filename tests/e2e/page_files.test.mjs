// The till page as served: its sign-in card, its views and frame, and its companion files
// (manifest and icons) as the browser reads them.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { useApi } from './support/api.mjs';

useBrowser();

const shared = useApi();

const VIEWS = [
  'login', 'onboarding', 'menu', 'caja', 'config', 'clientes', 'inventario', 'ficha', 'nuevoprod',
  'reportes', 'arqueo', 'finanzas',
];

// The document as served, before its script runs (which may open the wizard or a session).
pageTest('the till as served opens on the sign-in card alone', async ({ page }) => {
  await page.goto(`${shared.api.url}/`);
  assert.equal(await page.title(), 'Tovanelle · POS');
  const card = page.locator('#login .card');
  await card.waitFor();
  assert.equal(await card.locator('.title').textContent(), 'Punto de venta');
  assert.ok(await card.getByText('Ingresa tu PIN').isVisible());
  assert.ok(await card.getByText('Zelmor POS').isVisible());
  assert.equal(await card.locator('#pinDots span').count(), 4);

  assert.deepEqual(await page.$$eval('section.view', (s) => s.map((v) => v.id)), VIEWS);
  const visible = await page.$$eval('section.view', (s) =>
    s.filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id));
  assert.deepEqual(visible, ['login']);
  for (const id of ['topbar', 'overlay', 'toast']) {
    assert.equal(await page.locator(`#${id}`).isVisible(), false, id);
  }
  assert.equal(await page.locator('#overlay > #modal').count(), 1);
}, { context: { javaScriptEnabled: false } });

pageTest('the browser reads the manifest without errors and finds every icon', async ({ page, context }) => {
  await page.goto(`${shared.api.url}/`);
  const cdp = await context.newCDPSession(page);
  const { url, errors, data } = await cdp.send('Page.getAppManifest');
  assert.equal(url, `${shared.api.url}/manifest.webmanifest`);
  assert.deepEqual(errors, []);
  assert.deepEqual(JSON.parse(data), {
    name: 'Tovanelle POS',
    short_name: 'Tovanelle',
    description: 'Punto de venta de Tovanelle — vender, inventario, corte de caja y reportes.',
    start_url: '/',
    scope: '/',
    display: 'standalone',
    orientation: 'any',
    background_color: '#fcf9f8',
    theme_color: '#f4547b',
    lang: 'es-MX',
    icons: [
      { src: '/icon.svg', sizes: 'any', type: 'image/svg+xml', purpose: 'any' },
      { src: '/icon-192.png', sizes: '192x192', type: 'image/png', purpose: 'any' },
      { src: '/icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any maskable' },
    ],
  });
  assert.equal(await page.getAttribute('meta[name="theme-color"]', 'content'), '#f97316');

  // Each icon as the page loads it: the PNGs at their size, the SVG drawn at 512.
  const icons = await page.evaluate(async () => {
    const sizes = {};
    for (const src of ['/icon.svg', '/icon-192.png', '/icon-512.png']) {
      const img = new Image();
      img.src = src;
      await img.decode();
      sizes[src] = [img.naturalWidth, img.naturalHeight];
    }
    return sizes;
  });
  assert.deepEqual(icons, { '/icon.svg': [512, 512], '/icon-192.png': [192, 192], '/icon-512.png': [512, 512] });
});

// The PNG header: IHDR with the size, bit depth 8 and colour type, and whether a separate
// transparency chunk is there.
function pngHeader(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  const chunks = [];
  for (let at = 8; at < bytes.length; at += 12 + bytes.readUInt32BE(at)) {
    chunks.push(bytes.toString('latin1', at + 4, at + 8));
  }
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
    transparency: chunks.includes('tRNS'),
  };
}

// A dock or a menu shows the rounded tile on its own background: the corners are clear and
// the middle is opaque.
pageTest('the PNG icons are 8-bit RGBA with transparent corners', async ({ page }) => {
  await page.goto(`${shared.api.url}/`);
  for (const size of [192, 512]) {
    const res = await page.request.get(`${shared.api.url}/icon-${size}.png`);
    assert.equal(res.headers()['content-type'], 'image/png');
    assert.deepEqual(pngHeader(await res.body()), {
      width: size, height: size, bitDepth: 8, colourType: 6, transparency: false,
    });
    const alpha = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => g.getImageData(x, y, 1, 1).data[3];
      return { corner: at(0, 0), middle: at(canvas.width >> 1, canvas.height >> 1) };
    }, `/icon-${size}.png`);
    assert.deepEqual(alpha, { corner: 0, middle: 255 }, `icon-${size}.png`);
  }
});
