import type { Dictionary } from './en';

export const ru: Dictionary = {
  about: { close: 'Закрыть' },
  canvas: {
    empty: {
      title: 'Модель не открыта',
      hint: 'Откройте файл IFC, чтобы увидеть здесь модель здания.',
    },
    toolWindow: 'Инструмент',
    tools: {
      section: 'Плоскость сечения',
      clip: 'Секущий параллелепипед',
      markup: 'Пометки',
      grids: 'Сетки',
      points: 'Облака точек',
      sun: 'Солнце и небо',
      walk: 'Прогулка',
    },
  },
  delete: { title: 'Удалить из модели?' },
  dock: {
    pending: 'Этот вид пока недоступен в этой версии.',
    side: {
      left: 'Левая панель',
      right: 'Правая панель',
      top: 'Верхняя панель',
      bottom: 'Строка состояния',
      tools: 'Панель инструментов',
    },
    marketplace: { title: 'Каталог панелей' },
  },
  export: { title: 'Экспорт IFC' },
  loader: { opening: 'Открытие {file}…' },
  menu: { popup: 'Всплывающее окно' },
  openError: { notAvailable: 'Открытие моделей пока недоступно в этой версии: {file}' },
  right: { tables: 'Таблицы' },
  settings: { title: 'Настройки просмотра' },
  status: {
    ready: 'Готово',
    noModels: 'Модели не загружены',
    modeDesktop: 'Настольная версия',
    modeBrowser: 'Браузер',
  },
  topbar: { appName: 'Quovix', subtitle: 'Просмотр моделей IFC' },
  update: { title: 'Обновление' },
};
