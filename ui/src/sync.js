// Sync client, the update banner and card, and the window controls of the desktop program.

// Entry points the frame calls. Until the sync client is built a run moves nothing, the
// automatic run never starts, and no update answer arrives (as for a page outside the
// desktop program), so neither the window controls nor the banner are drawn.
async function syncNow(silent) {}

function autoSync() {}

async function updFetch(force) {
  return null;
}

function renderWinControls() {}

function updBanner() {}
