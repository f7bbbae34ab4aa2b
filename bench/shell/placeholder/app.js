window.addEventListener('kel:api-ready', async () => {
  const config = await window.kel.api.get_config();
  document.getElementById('status').textContent = '设置项：' + Object.keys(config).length;
});
