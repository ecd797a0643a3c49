// Inventory list (view inventario).
