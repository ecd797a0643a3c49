// Product editor (view nuevoprod).

// "← Inventario" leaves the editor; until the editor is built, straight to the inventory.
ACTIONS['leave-editor'] = () => gotoView('inventario');
