// Inventory list (view inventario).

// Entry point the frame calls; until the inventory is built it only shows the view.
function showInventario() {
  showView('inventario');
}
