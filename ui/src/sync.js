// Sync client, the update banner and card, and the window controls of the desktop program.

// The last answer of the desktop program's update check, or none (outside the program).
let updState = null;

// Entry points the frame calls. Until the sync client is built a run moves nothing, the
// automatic run never starts, and no update answer arrives (as for a page outside the
// desktop program), so neither the window controls, the banner nor the updates card are drawn.
async function syncNow(silent) {}

function autoSync() {}

async function updFetch(force) {
  return null;
}

function renderWinControls() {}

function updBanner() {}

// The updates card of "Acerca de" (markup; nothing outside the desktop program).
function updCard() {
  return '';
}

// The line under the sync settings: the last run, or that there was none.
function syncStatusText() {
  const stored = store.get('syncLast');
  if (stored === null) return 'Aún no has sincronizado.';
  try {
    const last = JSON.parse(stored);
    if (!last || typeof last !== 'object') return '';
    return `Última sincronización: ${last.when} · envié ${last.pushed}, recibí ${last.pulled}`;
  } catch {
    return '';
  }
}

function toggleAutosync(on) {
  store.set('autosync', on ? '1' : '0');
  toast(on ? 'Autosync activado' : 'Autosync desactivado');
}
