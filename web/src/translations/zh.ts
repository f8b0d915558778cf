import type { Dictionary } from './en';

export const zh: Dictionary = {
  about: { close: '关闭' },
  canvas: {
    empty: { title: '未打开模型', hint: '打开一个 IFC 文件，即可在此查看建筑模型。' },
    toolWindow: '工具',
    tools: {
      section: '剖切面',
      clip: '剖切框',
      markup: '标注',
      grids: '轴网',
      points: '点云',
      sun: '日照与天空',
      walk: '漫游',
    },
  },
  delete: { title: '从模型中删除？' },
  dock: {
    pending: '此版本尚未提供该视图。',
    side: { left: '左侧面板', right: '右侧面板', top: '顶栏', bottom: '状态栏', tools: '工具栏' },
    marketplace: { title: '面板市场' },
  },
  export: { title: '导出 IFC' },
  loader: { opening: '正在打开 {file}…' },
  menu: { popup: '弹出窗口' },
  openError: { notAvailable: '此版本尚不支持打开模型：{file}' },
  right: { tables: '表格' },
  settings: { title: '查看器设置' },
  status: { ready: '就绪', noModels: '未加载模型', modeDesktop: '桌面版', modeBrowser: '浏览器' },
  topbar: { appName: 'Quovix', subtitle: 'IFC 模型查看器' },
  update: { title: '软件更新' },
};
