// Fills in where this page was served from, once the server's script block has run.
window.addEventListener("DOMContentLoaded", function () {
  var where = document.getElementById("where");
  if (where && typeof g_node !== "undefined")
    where.textContent = "Node: " + g_node + (g_ip ? " (" + g_ip + ")" : "");
  var storage = document.getElementById("storage");
  if (storage && typeof g_node !== "undefined")
    storage.href = "/" + encodeURIComponent(g_node) + "/MyStorage/";
});
