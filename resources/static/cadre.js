// The frame's behaviour: the menu button of narrow screens, and the confirmation
// that forms marked data-confirmation ask before they are sent.
document.addEventListener('DOMContentLoaded', () => {
  const bouton = document.querySelector('.bascule-menu');
  const nav = document.getElementById('navigation');
  if (bouton && nav) {
    const ouvrir = (oui) => {
      document.body.classList.toggle('menu-ouvert', oui);
      bouton.setAttribute('aria-expanded', oui ? 'true' : 'false');
    };
    bouton.addEventListener('click', () => ouvrir(!document.body.classList.contains('menu-ouvert')));
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && document.body.classList.contains('menu-ouvert')) {
        ouvrir(false);
        bouton.focus();
      }
    });
  }
  document.addEventListener('submit', (e) => {
    const f = e.target;
    if (f instanceof HTMLFormElement && f.dataset.confirmation && !f.hasAttribute('onsubmit')
        && !window.confirm(f.dataset.confirmation)) e.preventDefault();
  }, true);
});
