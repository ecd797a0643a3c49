// Configuration and terminal screens (view config).

// Entry point the frame calls; until the configuration is built it only shows the view.
function showConfig() {
  showView('config');
}
