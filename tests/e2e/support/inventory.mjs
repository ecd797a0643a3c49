// Driving the inventory view: a shop set up once per test file, a session opened on the
// inventory, the tabs, and the bodies of the calls the page sends.
import { after, before } from 'node:test';
import { startApi } from './api.mjs';
import { openRestored } from './till.mjs';

// Lupita (PIN 1234) administers it; Tomás (PIN 5678) keeps the stock. Expiry is on, so the lots,
// the entry's date and the expiry figures are shown.
export function useShop() {
  const shared = { api: null };
  before(async () => {
    const api = await startApi();
    shared.api = api;
    await api.bootstrap({ business_name: 'Abarrotes Lupita', admin_name: 'Lupita' });
    await api.user({ name: 'Tomás', username: 'tomas', pin: '5678', role: 'inventarista' });
    const { features } = await api.ok('GET', '/api/config');
    await api.configure({ features: { ...features, expiry: true } });
  });
  after(async () => {
    await shared.api?.close();
  });
  return shared;
}

// Opens the inventory in a session of the user with that PIN and waits until the product list
// is drawn.
export async function openInventario(page, api, { pin = '1234' } = {}) {
  await openRestored(page, api, { pin, view: 'inventario' });
  await page.locator('#invPanel .inv-caption').waitFor();
}

export async function openTab(page, tab) {
  await page.click(`.inv-tab[data-tab="${tab}"]`);
  await page.locator(`.inv-tab.active[data-tab="${tab}"]`).waitFor();
}

// The JSON body of the next POST to `path` the page sends once `action` ran, when its answer
// has arrived.
export async function sentBody(page, path, action) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === `/api${path}`),
    action(),
  ]);
  return JSON.parse(response.request().postData());
}

// The on-hand figure of a product in thousandths, as the API lists it now.
export async function stockOf(api, vid) {
  const list = await api.ok('GET', '/api/products', { token: api.token });
  return list.find((p) => p.variant_id === vid).stock_milli;
}

// Every POST the page sends to `path` from now on, as parsed bodies.
export function watchPosts(page, path) {
  const bodies = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === `/api${path}`) bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
}
