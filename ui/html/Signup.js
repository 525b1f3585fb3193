// The sign-up wizard's page. The program decides the step and calls showStep; the page
// shows that step and keeps "form_valid" telling whether the current form may be sent.
'use strict';

var currentStep = 0;
var serviceConfigured = true;

function byId(id) { return document.getElementById(id); }

function mailLooksValid(text) { return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text); }

// Whether the fields of the current step pass the page's own checks.
function checkForm() {
  var valid = false;
  switch (currentStep) {
  case 1:
  case 2:
    valid = mailLooksValid(byId('TextMailAddressCheck').value.trim());
    break;
  case 3:
    valid = byId('TextSignupKey').value.trim() !== '' && byId('PasswordSignupPassword').value.length >= 6;
    break;
  case 5:
    valid = mailLooksValid(byId('TextReConfigMailAddress').value.trim()) && byId('PasswordReConfigPassword').value !== '';
    break;
  case 7:
    valid = byId('TextLocalMailAddress').value.trim() !== '' && byId('PasswordLocalPassword').value !== ''
            && byId('TextLocalNodeName').value.trim() !== '';
    break;
  default:
    valid = true;
  }
  byId('form_valid').value = valid ? '1' : '0';
  byId('foot_right_img').disabled = !valid;
  return valid;
}

function showStep(step) {
  currentStep = parseInt(step, 10) || 0;
  var sections = document.querySelectorAll('.step');
  for (var i = 0; i < sections.length; ++i) {
    var steps = sections[i].getAttribute('data-step').split(' ');
    sections[i].classList.toggle('shown', steps.indexOf(String(currentStep)) >= 0);
  }
  byId('BtnLaunch').classList.toggle('hidden', currentStep !== 4);
  byId('BtnLaunch2').classList.toggle('hidden', currentStep !== 6);
  var finished = currentStep === 4 || currentStep === 6;
  byId('foot_right_img').classList.toggle('hidden', currentStep === 0 || finished);
  byId('foot_left_img').textContent = currentStep === 0 ? '終了' : finished ? '閉じる' : '戻る';
  byId('foot_right_img').textContent = currentStep === 2 ? '送信' : currentStep === 3 || currentStep === 5 || currentStep === 7 ? '完了' : '次へ';
  byId('confirm_mail').textContent = byId('TextMailAddressCheck').value.trim();
  var dots = '';
  var order = [0, 1, 2, 3, 4];
  var at = currentStep >= 5 ? (currentStep === 5 || currentStep === 7 ? 2 : 4) : currentStep;
  for (var d = 0; d < order.length; ++d) dots += '<i class="' + (order[d] <= at ? 'on' : '') + '"></i>';
  byId('step_dots').innerHTML = dots;
  checkForm();
  var first = document.querySelector('.step.shown input:not([type=hidden])');
  if (first) first.focus();
}

// Clears the fields of the form being filled.
function backtoStart() {
  var fields = document.querySelectorAll('.step.shown input');
  for (var i = 0; i < fields.length; ++i) fields[i].value = '';
  checkForm();
}

// Starts the sign-up over from the e-mail address.
function initStep() {
  byId('TextSignupKey').value = '';
  byId('PasswordSignupPassword').value = '';
  checkForm();
}

function setAccount(mail, password, nodeName) {
  byId('span_mail_address').textContent = mail;
  byId('span_password').textContent = password.replace(/./g, '•');
  byId('span_nodename').textContent = nodeName;
}

// Without an account service the page offers the set-up on this machine.
function setServiceConfigured(flag) {
  serviceConfigured = flag === '1';
  byId('BtnLocalSetup').classList.toggle('hidden', serviceConfigured);
}

document.addEventListener('DOMContentLoaded', function () {
  document.addEventListener('input', checkForm);
  // Enter and Escape do not end the wizard; only its buttons do.
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') event.preventDefault();
  });
  showStep(0);
});
