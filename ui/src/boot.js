// Start-up, run once every screen is defined. While the script is read: the clock, the
// automatic sync timer, the till's chips and empty cart. Then, in order: the brand, the roster,
// the desktop program's update check (not awaited), the stored session; without one, the
// wizard on a system with no users, or on a device not yet set up whose business still has the
// factory name; otherwise the PIN pad stays.
tick();
setInterval(tick, 1000);
setInterval(autoSync, 30_000);
renderChips();
renderCart();

// The configuration, its colour and name; without it the defaults stay.
async function bootBrand() {
  try {
    const res = await api('/config');
    const cfg = res.ok ? await jsonOf(res) : null;
    if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) return;
    bizCfg = cfg;
    applyBrand(cfg.brand_color);
    applyBizName(cfg.business_name);
  } catch {}
}

// The name the API gives a fresh database.
const FACTORY_NAME = 'TOVANELLE';

function looksFactory() {
  const name = String(bizCfg?.business_name ?? '').trim();
  return !name || name.toUpperCase() === FACTORY_NAME;
}

async function startUp() {
  await bootBrand();
  await loadRoster();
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

// Settles once start-up has finished (tests wait on it).
const booting = startUp();

// Once the window has loaded, the offline script is registered; a browser without service
// workers, or a failed registration, is ignored.
window.addEventListener('load', () => {
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js').catch(() => {});
});
