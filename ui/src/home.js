// Home screen (view menu), the top bar with its tabs and account menu, and the notifications bell.

// Entry points the frame calls. Until the home screen is built they only show the view and
// leave the bar, the account menu and the clock empty.
function showMenu() {
  closeCartSheet();
  showView('menu');
}

function renderTopbar(id) {}

function closeAcct() {}

function tick() {}

// Rebuilds the bell's entries (the till's held sales among them, `heldNotif`); until the bell
// is built, nothing.
function refreshNotifs(force) {}
