/* Omvara: the page shown in place of one that kept stopping. Trying again goes through the
   splash page, which finds the site, or the offline chamber, as at start. */
(function () {
  'use strict';

  var go = null;
  try { go = new URLSearchParams(location.search).get('go'); } catch (e) { go = null; }
  var again = 'index.html' + (go ? '?go=' + encodeURIComponent(go) : '');
  var button = document.querySelector('[data-again]');
  if (button) button.addEventListener('click', function () { location.href = again; });
}());
