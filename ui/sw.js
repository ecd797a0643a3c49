// Offline script of the till: keeps the page shell in one cache so the till still opens when
// the local API is unreachable, always prefers a fresh page, and never caches the API.
// CACHE moves with the till's UI_VERSION: a new till installs a new cache and drops the old.
const CACHE = 'pos-caja-v18';
const SHELL = ['/', '/index.html', '/manifest.webmanifest', '/icon.svg', '/icon-192.png', '/icon-512.png'];

self.addEventListener('install', (event) => {
  // A SHELL file missing fails the install; the script already in charge then stays.
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(SHELL))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

function offlineAnswer() {
  return new Response('{"error":"offline"}', {
    status: 503,
    headers: { 'Content-Type': 'application/json' },
  });
}

function cacheable(response) {
  return response && response.status === 200 && response.type === 'basic';
}

// Pages: the network first; its answer refreshes the cached copy; without a network, the
// cached copy of this page, else the cached till.
function networkFirst(event) {
  const request = event.request;
  return fetch(request)
    .then((response) => {
      if (cacheable(response)) {
        const copy = response.clone();
        event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
      }
      return response;
    })
    .catch(() =>
      caches.match(request).then((cached) => cached || caches.match('/index.html')),
    );
}

// Icons and the manifest: the cached copy at once, refreshed from the network behind it.
function cacheFirst(event) {
  const request = event.request;
  const network = fetch(request).then((response) => {
    if (cacheable(response)) {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
    }
    return response;
  });
  return caches.match(request).then((cached) => {
    if (cached) {
      event.waitUntil(network.catch(() => undefined));
      return cached;
    }
    return network;
  });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.pathname.startsWith('/api/')) {
    event.respondWith(fetch(request).catch(offlineAnswer));
    return;
  }
  const accept = request.headers.get('Accept') || '';
  if (request.mode === 'navigate' || accept.includes('text/html')) {
    event.respondWith(networkFirst(event));
    return;
  }
  event.respondWith(cacheFirst(event));
});
