// Reports (view reportes): period figures, CSV export, stock and rotation reports.

// Entry point the frame calls; until the reports are built it only shows the view.
function showReportes() {
  showView('reportes');
}
