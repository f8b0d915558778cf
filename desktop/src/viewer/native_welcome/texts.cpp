/*
 * Keeps the translated help lines in a compile-time table and returns one row of it by reference.
 * The row is found by the numeric value of the language alone, so the table and the enumeration
 * have to change together. The table has static storage, so a returned reference stays valid for
 * the whole process.
 */
#include "viewer/native_welcome/texts.hpp"

namespace quovix::native_welcome {

namespace {

// In the order of native_gizmo::Language.
constexpr std::array<HelpLines, 7> HELP{{
    {"Use the Open button to choose a model or a point cloud.",
     "We collect app-usage data and error logs to improve Quovix.",
     "Your models and scans stay on your machine; we never see them.", "Free, no sign-up."},
    {"Usa el botón Abrir para elegir un modelo o una nube de puntos.",
     "Recopilamos datos de uso y registros de errores para mejorar Quovix.",
     "Tus modelos y escaneos quedan en tu equipo; nunca los vemos.", "Gratis, sin registro."},
    {"Нажмите «Открыть», чтобы выбрать модель или облако точек.",
     "Мы собираем данные об использовании и журналы ошибок для улучшения Quovix.",
     "Ваши модели и сканы остаются на вашем компьютере; мы их никогда не видим.",
     "Бесплатно, без регистрации."},
    {"Utilisez le bouton Ouvrir pour choisir un modèle ou un nuage de points.",
     "Nous collectons des données d’utilisation et des journaux d’erreurs pour améliorer Quovix.",
     "Vos modèles et nuages de points restent sur votre ordinateur ; nous ne les voyons jamais.",
     "Gratuit, sans inscription."},
    {"Use o botão Abrir para escolher um modelo ou uma nuvem de pontos.",
     "Coletamos dados de uso e registros de erros para melhorar o Quovix.",
     "Seus modelos e nuvens de pontos ficam no seu computador; nunca os vemos.",
     "Grátis, sem cadastro."},
    {"Nutzen Sie die Schaltfläche Öffnen, um ein Modell oder eine Punktwolke zu wählen.",
     "Wir erfassen Nutzungsdaten und Fehlerprotokolle, um Quovix zu verbessern.",
     "Ihre Modelle und Scans bleiben auf Ihrem Gerät; wir sehen sie nie.",
     "Kostenlos, ohne Registrierung."},
    {"点击“打开”按钮选择模型或点云。", "我们会收集应用使用数据与错误日志以改进 Quovix。",
     "您的模型和点云仅保存在本地电脑上；我们绝不会查看。", "免费使用，无需注册。"},
}};

} // namespace

const HelpLines& help_lines(native_gizmo::Language language) {
    // A negative value would become a huge index here, so the single upper bound below catches it
    // too.
    const auto index = static_cast<std::size_t>(language);
    // Row 0 is the fallback, so it has to stay English. A row with fewer than four texts would
    // still compile, its remaining views empty, and lines() would then lay out a blank row for
    // each.
    return index < HELP.size() ? HELP[index] : HELP[0];
}

} // namespace quovix::native_welcome
