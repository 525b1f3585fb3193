// The notice about the mailed sign-up key. The program writes "is_dti"; the page shows the
// notice for that value.
'use strict';

function showNotice() {
  var dti = document.getElementById('is_dti').textContent.trim();
  var special = dti !== '' && dti !== '0';
  document.getElementById('notice_dti').classList.toggle('hidden', !special);
  document.getElementById('notice_default').classList.toggle('hidden', special);
}

document.addEventListener('DOMContentLoaded', function () {
  showNotice();
  new MutationObserver(showNotice).observe(document.getElementById('is_dti'),
                                           { childList: true, characterData: true, subtree: true });
});
