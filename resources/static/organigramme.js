// The organisation chart page: folding, zoom and panning, search and filters,
// the side panel fed by a card's JSON, the SVG export, and the boxes posted
// to the visual PDF export exactly as laid out on screen.
(function () {
  'use strict';
  const cadre = document.getElementById('organigramme-cadre');
  if (!cadre) return;
  const toile = document.getElementById('organigramme-toile');
  const panneau = document.getElementById('panneau');
  const cartes = Array.from(toile.querySelectorAll('.carte-org'));
  // What a card shows, from its attributes and texts.
  const carte = (c) => ({
    id: Number(c.dataset.id), matricule: c.dataset.matricule, nom: c.querySelector('.nom').textContent,
    fonction: c.querySelector('.fonction').textContent, departement: c.dataset.departement,
    superviseur_id: c.dataset.superviseur, couleur: Number(c.dataset.couleur),
  });
  const COULEURS = ['#0b3d5c', '#1565c0', '#2e7d54', '#0f8b8d', '#6a4bab', '#b26a1f'];
  let echelle = 1, dx = 0, dy = 0;

  const appliquer = () => { toile.style.transform = `translate(${dx}px, ${dy}px) scale(${echelle})`; };
  const zoom = (f) => { echelle = Math.min(3, Math.max(0.2, echelle * f)); appliquer(); };
  document.getElementById('org-zoom-plus').addEventListener('click', () => zoom(1.2));
  document.getElementById('org-zoom-moins').addEventListener('click', () => zoom(1 / 1.2));
  cadre.addEventListener('wheel', (e) => { e.preventDefault(); zoom(e.deltaY < 0 ? 1.1 : 1 / 1.1); }, { passive: false });

  // Panning: drag the background.
  let glisse = null;
  cadre.addEventListener('mousedown', (e) => {
    if (e.target.closest('.carte-org')) return;
    glisse = { x: e.clientX - dx, y: e.clientY - dy };
    cadre.style.cursor = 'grabbing';
  });
  window.addEventListener('mousemove', (e) => { if (glisse) { dx = e.clientX - glisse.x; dy = e.clientY - glisse.y; appliquer(); } });
  window.addEventListener('mouseup', () => { glisse = null; cadre.style.cursor = ''; });

  // Photos where the card has one.
  const urlPhoto = (id) => cadre.dataset.urlPhoto.replace('999999999', id);
  cartes.forEach((c) => {
    const av = c.querySelector('.avatar');
    if (av.dataset.photo === 'true') { av.style.backgroundImage = `url("${urlPhoto(c.dataset.id)}")`; av.textContent = ''; }
  });

  // Folding.
  toile.addEventListener('click', (e) => {
    const b = e.target.closest('.plier');
    if (b) {
      e.stopPropagation();
      const li = b.closest('li');
      li.classList.toggle('replie');
      b.textContent = li.classList.contains('replie') ? '+' : '−';
      return;
    }
    const c = e.target.closest('.carte-org');
    if (c) ouvrirPanneau(c.dataset.id);
  });
  document.getElementById('org-tout-deplier').addEventListener('click', () => {
    toile.querySelectorAll('li.replie').forEach((li) => li.classList.remove('replie'));
  });

  // Search and filters: matching cards stand out, their branches unfold.
  const recherche = document.getElementById('org-recherche');
  const filtres = { departement: 'org-filtre-departement', categorie: 'org-filtre-categorie', contrat: 'org-filtre-contrat' };
  const norm = (t) => (t || '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  // The cards never change: their searchable text is worked out once.
  const textes = cartes.map((c) => { const d = carte(c); return norm([d.nom, d.fonction, d.matricule, d.departement].join(' ')); });
  function filtrer() {
    const q = norm(recherche.value.trim());
    const f = {};
    for (const [k, id] of Object.entries(filtres)) f[k] = document.getElementById(id).value;
    const actif = q || Object.values(f).some((v) => v);
    cartes.forEach((c, i) => {
      const ok = (!q || textes[i].includes(q)) && (!f.departement || c.dataset.departement === f.departement) &&
        (!f.categorie || c.dataset.categorie === f.categorie) && (!f.contrat || c.dataset.contrat === f.contrat);
      c.classList.toggle('trouvee', !!(actif && ok && q));
      c.classList.toggle('estompee', !!(actif && !ok));
      if (actif && ok) for (let li = c.closest('li').parentElement.closest('li'); li; li = li.parentElement.closest('li')) li.classList.remove('replie');
    });
  }
  recherche.addEventListener('input', filtrer);
  Object.values(filtres).forEach((id) => document.getElementById(id).addEventListener('change', filtrer));

  // Side panel.
  const esc = (t) => String(t ?? '').replace(/[&<>"']/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[ch]));
  async function ouvrirPanneau(id) {
    const r = await fetch(cadre.dataset.urlDetail.replace('999999999', id), { headers: { Accept: 'application/json' } });
    if (!r.ok) return;
    const d = await r.json();
    panneau.innerHTML = `<button type="button" class="lien" id="panneau-fermer">×</button>
      <h2 id="panneau-nom">${esc(d.nom)}</h2><p>${esc(d.fonction)}</p><p>${esc(d.departement)} · ${esc(d.statut_libelle)}</p>
      <p>${esc(d.matricule)} · ${esc(d.type_contrat)} · ${esc(d.date_embauche)}</p>
      <p>${esc(d.superviseur_nom)}</p><p>${d.equipe.length} / ${d.effectif_total}</p>
      <ul>${d.equipe.map((m) => `<li>${esc(m.nom)} — ${esc(m.fonction)}</li>`).join('')}</ul>
      <p><a href="${esc(d.url_equipe)}">Équipe</a> · <a href="${esc(d.url_dossier)}">Dossier</a></p>`;
    panneau.classList.add('ouvert');
    document.getElementById('panneau-fermer').addEventListener('click', () => panneau.classList.remove('ouvert'));
  }

  // The boxes as laid out, in CSS pixels from the drawing's top left.
  function boites() {
    const base = toile.getBoundingClientRect();
    const visibles = cartes.filter((c) => c.offsetParent !== null);
    let l = 0, h = 0;
    const r = visibles.map((c) => {
      const b = c.getBoundingClientRect();
      const d = carte(c);
      const x = (b.left - base.left) / echelle, y = (b.top - base.top) / echelle;
      const w = b.width / echelle, hh = b.height / echelle;
      l = Math.max(l, x + w + 24); h = Math.max(h, y + hh + 24);
      return { id: d.id, x, y, w, h: hh, nom: d.nom, fonction: d.fonction, departement: d.departement,
        superviseur: d.superviseur_id === '' ? null : String(d.superviseur_id), couleur: d.couleur };
    });
    return { boites: r, largeur: Math.max(1, Math.ceil(l)), hauteur: Math.max(1, Math.ceil(h)) };
  }

  document.getElementById('org-export-svg').addEventListener('click', () => {
    const { boites: bs, largeur, hauteur } = boites();
    const parId = new Map(bs.map((b) => [String(b.id), b]));
    let svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${largeur}" height="${hauteur}" font-family="Helvetica, Arial, sans-serif"><rect width="100%" height="100%" fill="#fff"/>`;
    for (const b of bs) {
      const p = b.superviseur && parId.get(b.superviseur);
      if (!p) continue;
      const px = p.x + p.w / 2, pb = p.y + p.h, cx = b.x + b.w / 2, m = (pb + b.y) / 2;
      svg += `<path d="M${px} ${pb}V${m}H${cx}V${b.y}" stroke="#c3ccd8" stroke-width="1.5" fill="none"/>`;
    }
    for (const b of bs) {
      const r = Math.min(44, 0.32 * b.w) / 2, cx = b.x + b.w / 2, cy = b.y + 8 + r;
      svg += `<rect x="${b.x}" y="${b.y}" width="${b.w}" height="${b.h}" rx="8" fill="#fff" stroke="#d6dce5"/>` +
        `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${COULEURS[((b.couleur % 6) + 6) % 6]}"/>` +
        `<text x="${cx}" y="${cy + r + 14}" text-anchor="middle" font-size="11" font-weight="bold" fill="#12263f">${esc(b.nom)}</text>` +
        `<text x="${cx}" y="${cy + r + 30}" text-anchor="middle" font-size="9.5" fill="#5b6b7f">${esc(b.fonction)}</text>`;
    }
    svg += '</svg>';
    telecharger(new Blob([svg], { type: 'image/svg+xml' }), 'Organigramme.svg');
  });

  document.getElementById('org-export-visuel').addEventListener('click', async () => {
    const jeton = document.querySelector('meta[name="csrf-token"]').content;
    const r = await fetch(cadre.dataset.urlVisuel, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRFToken': jeton }, body: JSON.stringify(boites()),
    });
    if (!r.ok) return;
    const nom = (r.headers.get('Content-Disposition') || '').match(/filename="([^"]+)"/);
    telecharger(await r.blob(), nom ? nom[1] : 'Organigramme.pdf');
  });

  function telecharger(blob, nom) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = nom;
    document.body.appendChild(a);
    a.click();
    setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }
})();
