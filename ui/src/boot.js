// Start-up, run once all screens are defined. Once the window has loaded, the offline script
// is registered; a browser without service workers, or a failed registration, is ignored.
window.addEventListener('load', () => {
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js').catch(() => {});
});
