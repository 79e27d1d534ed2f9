// The web client comes here; for now the page only says so.
document.getElementById("status").textContent = "网页版即将推出。";
