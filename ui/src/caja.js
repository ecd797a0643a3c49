// Till screen (view caja): product grid and chips, search, cart, weights, totals and
// discount, held sales, keyboard and scanner.

// Entry points the frame calls (start-up, logout, navigation). Until the till is built they
// only show the view and draw nothing.
function showCaja() {
  showView('caja');
}

function renderChips() {}

function renderCart() {}

function renderHeldBadge() {}

function closeCartSheet() {}
