// The site's own files for visits without the network: kept whole at installation in a
// cache named after the site's version (a hash of its files, made when the site was
// built), so that a new build is a new worker with a new copy, and the old copy goes
// once the new one is complete. Only this site's files are asked for or kept.
'use strict';

const version = '@SITE_VERSION@';
const cacheName = `kelwarn-${version}`;
const siteFiles = @SITE_FILES@;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    // Each file asked of the server again (a copy the browser's cache holds is only
    // confirmed, not sent again), so that a new version never keeps an old file.
    const cache = await caches.open(cacheName);
    await cache.addAll(siteFiles.map((file) => new Request(file, { cache: 'no-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('kelwarn-') && name !== cacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The kept copy first, the network for anything else of the site's (kept for the next
// time); a page's address with a query (?program=newsview) is the page itself.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    const kept = await cache.match(request, { ignoreSearch: request.mode === 'navigate' });
    if (kept) return kept;
    const response = await fetch(request);
    if (response.ok && response.type === 'basic') await cache.put(request, response.clone());
    return response;
  })());
});
