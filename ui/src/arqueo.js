// Shift gate and cash count (view arqueo), and the day cut.

// Entry point the frame calls; until the cash count is built it only shows the view.
function showArqueo() {
  showView('arqueo');
}
