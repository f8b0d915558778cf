import type { Dictionary } from './en';

export const pt: Dictionary = {
  about: { close: 'Fechar' },
  canvas: {
    empty: {
      title: 'Nenhum modelo aberto',
      hint: 'Abra um arquivo IFC para ver aqui o modelo da edificação.',
    },
    toolWindow: 'Ferramenta',
    tools: {
      section: 'Plano de corte',
      clip: 'Caixa de recorte',
      markup: 'Marcações',
      grids: 'Grades',
      points: 'Nuvens de pontos',
      sun: 'Sol e céu',
      walk: 'Caminhar',
    },
  },
  delete: { title: 'Excluir do modelo?' },
  dock: {
    pending: 'Esta visualização ainda não está disponível nesta versão.',
    side: {
      left: 'Painel esquerdo',
      right: 'Painel direito',
      top: 'Barra superior',
      bottom: 'Barra de status',
      tools: 'Barra de ferramentas',
    },
    marketplace: { title: 'Catálogo de painéis' },
  },
  export: { title: 'Exportar IFC' },
  loader: { opening: 'Abrindo {file}…' },
  menu: { popup: 'Janela suspensa' },
  openError: { notAvailable: 'Abrir modelos ainda não está disponível nesta versão: {file}' },
  right: { tables: 'Tabelas' },
  settings: { title: 'Configurações do visualizador' },
  status: {
    ready: 'Pronto',
    noModels: 'Nenhum modelo carregado',
    modeDesktop: 'Desktop',
    modeBrowser: 'Navegador',
  },
  topbar: { appName: 'Quovix', subtitle: 'Visualizador de modelos IFC' },
  update: { title: 'Atualização' },
};
