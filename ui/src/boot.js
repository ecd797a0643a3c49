// Start-up, run once every screen is defined. While the script is read: the clock, the
// till's chips and empty cart. Then, in order: the brand and the
// roster (tried again until the server answers both, see reachServer), the desktop program's
// update check (not awaited), the stored session; without one, the
// wizard on a system with no users, or on a device not yet set up whose business still has the
// factory name; otherwise the PIN pad stays.
tick();
setInterval(tick, 1000);
renderChips();
renderCart();

// The configuration, its colour and name; without it the defaults stay. True when the server
// answered it.
async function bootBrand() {
  try {
    const res = await api('/config');
    const cfg = res.ok ? await jsonOf(res) : null;
    if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) return false;
    bizCfg = cfg;
    applyBrand(cfg.brand_color);
    applyBizName(cfg.business_name);
    return true;
  } catch {
    return false;
  }
}

const OFFLINE_RETRY_MS = 3000;

// The configuration and the roster, tried again every few seconds while either cannot be read
// (the server is stopped, or the offline script answers for it): what the page would decide
// from them, the wizard above all, waits for the server's own answer.
async function reachServer(onFailure) {
  for (;;) {
    const brand = await bootBrand();
    const users = await loadRoster();
    showOffline(!(brand && users));
    if (brand && users) return;
    onFailure();
    await new Promise((done) => setTimeout(done, OFFLINE_RETRY_MS));
  }
}

// The name the API gives a fresh database.
const FACTORY_NAME = 'TOVANELLE';

function looksFactory() {
  const name = String(bizCfg?.business_name ?? '').trim();
  return !name || name.toUpperCase() === FACTORY_NAME;
}

async function startUp(onFailure) {
  await reachServer(onFailure);
  Promise.resolve()
    .then(() => updFetch(false))
    .then((state) => {
      if (!state) return;
      renderWinControls();
      if (state.available) updBanner();
    })
    .catch(() => {});
  if (await restoreSession()) return;
  if (!roster.length) return startOnboarding();
  if (needsOnboarding() && looksFactory()) startOnboarding();
}

// Settles once start-up has finished, or has found the server out of reach and goes on
// trying behind (tests wait on it).
const booting = new Promise((done, fail) => startUp(done).then(done, fail));

// Once the window has loaded, the offline script is registered; a browser without service
// workers, or a failed registration, is ignored.
window.addEventListener('load', () => {
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js').catch(() => {});
});
