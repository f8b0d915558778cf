import type { Dictionary } from './en';

export const es: Dictionary = {
  about: { close: 'Cerrar' },
  canvas: {
    empty: {
      title: 'No hay ningún modelo abierto',
      hint: 'Abra un archivo IFC para ver aquí el modelo del edificio.',
    },
    toolWindow: 'Herramienta',
    tools: {
      section: 'Plano de sección',
      clip: 'Caja de recorte',
      markup: 'Anotaciones',
      grids: 'Rejillas',
      points: 'Nubes de puntos',
      sun: 'Sol y cielo',
      walk: 'Caminar',
    },
  },
  delete: { title: '¿Eliminar del modelo?' },
  dock: {
    pending: 'Esta vista aún no está disponible en esta versión.',
    side: {
      left: 'Panel izquierdo',
      right: 'Panel derecho',
      top: 'Barra superior',
      bottom: 'Barra de estado',
      tools: 'Barra de herramientas',
    },
    marketplace: { title: 'Catálogo de paneles' },
  },
  export: { title: 'Exportar IFC' },
  loader: { opening: 'Abriendo {file}…' },
  menu: { popup: 'Ventana emergente' },
  openError: { notAvailable: 'Abrir modelos aún no está disponible en esta versión: {file}' },
  right: { tables: 'Tablas' },
  settings: { title: 'Ajustes del visor' },
  status: {
    ready: 'Listo',
    noModels: 'Ningún modelo cargado',
    modeDesktop: 'Escritorio',
    modeBrowser: 'Navegador',
  },
  topbar: { appName: 'Quovix', subtitle: 'Visor de modelos IFC' },
  update: { title: 'Actualización' },
};
