// Loaded by the block the server appends to every index page, before that block defines
// g_path, g_node, g_ip and g_usegds. The application itself is a set of modules next to
// this file; it starts once the whole page, the block included, has been parsed.
(function () {
  "use strict";
  var base = new URL(".", document.currentScript.src).href;
  function start() {
    import(base + "js/app.js").then(function (app) { app.start(); }, function (error) {
      var root = document.getElementById("app-error");
      if (root) {
        root.hidden = false;
        root.textContent = String(error);
      }
    });
  }
  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", start);
  else
    start();
})();
