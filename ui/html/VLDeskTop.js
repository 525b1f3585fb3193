// The main window's page. The program fills the fields and calls the functions below by
// name; the page only shows what it is told and keeps dependent fields in step.
'use strict';

var lastLabel = '';

// What the start button offers for each state of the server.
var labelTexts = {
  Login: ['接続', '停止中', ''],
  Connect: ['接続中…', '接続しています', 'busy'],
  Logout: ['切断', '公開中', 'on'],
  Disconnect: ['切断中…', '切断しています', 'busy']
};

function byId(id) { return document.getElementById(id); }

function showOnly(pageId) {
  var pages = document.querySelectorAll('.page');
  for (var i = 0; i < pages.length; ++i)
    pages[i].classList.toggle('shown', pages[i].id === pageId);
}

function changePage(pageId) { showOnly(pageId); }
function backPage() { showOnly('front_page_top'); }

function setInfo(localAddress, account, nodeName) {
  byId('info_local').textContent = localAddress;
  byId('info_account').textContent = account;
  byId('info_nodename').textContent = nodeName;
}

function setBtnLabel(label) {
  lastLabel = label;
  var text = labelTexts[label] || [label, label, ''];
  byId('BtnOpen').textContent = text[0];
  byId('status_text').textContent = text[1];
  byId('status_dot').className = 'dot ' + text[2];
  if (label === 'Login') {
    byId('info_address').textContent = '-';
    byId('info_webdav').textContent = '-';
  }
}

// The label the program last gave the start button.
function getBtnLabel() { return lastLabel; }

function setIPAddress(text) { byId('info_address').textContent = text; }

function DsiplayWebDAVInfo(text) {
  byId('info_webdav').textContent = text === 'visible' ? '-' : text.replace(/^none@/, '');
}

// Long paths are cut at their start, so the folder's own name stays in view; the marks keep
// the slashes where they belong in the right-to-left box that does the cutting.
function showPath(id, path) {
  byId(id).textContent = '\u200E' + path + '\u200E';
  byId(id).title = path;
}
function setMyStoragePath(path) { showPath('path_mystorage', path); }
function setPublicHtmlPath(path) { showPath('path_publichtml', path); }

function setEnabled(blockId, on) {
  var fields = byId(blockId).querySelectorAll('input, select');
  for (var i = 0; i < fields.length; ++i) fields[i].disabled = !on;
  byId(blockId).style.opacity = on ? '1' : '.45';
}

function puclic_access_clicked() {
  // Called after the program has filled the page: every dependent block follows.
  sns_access_clicked();
  gdscheck_clicked();
  setEnabled('share_block', byId('public_access').checked);
  if (byId('public_access').checked) use_ShareDisk_clicked();
}

function use_ShareDisk_clicked() {
  var on = byId('public_access').checked && byId('use_ShareDisk').checked;
  byId('access_id').disabled = !on;
  byId('access_password').disabled = !on;
}

function sns_access_clicked() { setEnabled('sns_block', byId('sns_access').checked); }
function gdscheck_clicked() { setEnabled('gds_block', byId('use_googledsktops').checked); }

document.addEventListener('DOMContentLoaded', function () {
  byId('open_settings').addEventListener('click', function () { changePage('settings_page'); });
  sns_access_clicked();
  gdscheck_clicked();
  puclic_access_clicked();
  setBtnLabel('Login');
});
