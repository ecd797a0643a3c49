// Product editor (view nuevoprod).

// "← Inventario" leaves the editor; until the editor is built, straight to the inventory.
ACTIONS['leave-editor'] = () => gotoView('inventario');

// Entry points the category picker calls after it changed the editor's category field: the
// form has unsaved changes, and its preview is drawn anew. Until the editor is built, nothing.
function npMark() {}

function npPreview() {}

// Entry points the inventory and the product sheet call; until the editor is built they only
// show its view.
function openNewProduct() {
  showView('nuevoprod');
}

function openEditProduct() {
  showView('nuevoprod');
}
