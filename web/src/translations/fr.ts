import type { Dictionary } from './en';

export const fr: Dictionary = {
  about: { close: 'Fermer' },
  canvas: {
    empty: {
      title: 'Aucun modèle ouvert',
      hint: 'Ouvrez un fichier IFC pour afficher ici la maquette du bâtiment.',
    },
    toolWindow: 'Outil',
    tools: {
      section: 'Plan de coupe',
      clip: 'Boîte de découpe',
      markup: 'Annotations',
      grids: 'Grilles',
      points: 'Nuages de points',
      sun: 'Soleil et ciel',
      walk: 'Marche',
    },
  },
  delete: { title: 'Supprimer du modèle ?' },
  dock: {
    pending: 'Cette vue n’est pas encore disponible dans cette version.',
    side: {
      left: 'Panneau gauche',
      right: 'Panneau droit',
      top: 'Barre supérieure',
      bottom: 'Barre d’état',
      tools: 'Barre d’outils',
    },
    marketplace: { title: 'Catalogue de panneaux' },
  },
  export: { title: 'Exporter en IFC' },
  loader: { opening: 'Ouverture de {file}…' },
  menu: { popup: 'Fenêtre contextuelle' },
  openError: {
    notAvailable: 'L’ouverture de modèles n’est pas encore disponible dans cette version : {file}',
  },
  right: { tables: 'Tableaux' },
  settings: { title: 'Réglages de la visionneuse' },
  status: {
    ready: 'Prêt',
    noModels: 'Aucun modèle chargé',
    modeDesktop: 'Bureau',
    modeBrowser: 'Navigateur',
  },
  topbar: { appName: 'Quovix', subtitle: 'Visionneuse de maquettes IFC' },
  update: { title: 'Mise à jour' },
};
