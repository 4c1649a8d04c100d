/*
 * Builds the Output menu's actions once and wires them both ways: a user's `triggered` goes to the
 * model, which stores a preference or a display choice, and the subscriptions push each stored
 * value back into the check marks. The display submenu's actions live in one QActionGroup that is
 * thrown away and rebuilt whenever the controller's display list changes. showSelection then
 * checks the action whose stored id equals the controller's selection. Every menu that populate()
 * fills shares these same action objects, so one check state shows everywhere.
 */
#include "app/OutputCommands.h"

#include "preferences/AppPreferences.h"
#include "rendering/model/ExternalOutputControlling.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace kel::app {

namespace {

// The action is a child of `parent` and dies with it; NoRole keeps Qt from moving the item into a
// platform application menu because of its text.
QAction* makeToggle(QObject* parent, const char* text)
{
    auto* action = new QAction(QString::fromUtf8(text), parent);
    action->setCheckable(true);
    action->setMenuRole(QAction::NoRole);
    return action;
}

// Keeps a check mark in step without acting: setChecked emits `toggled`,
// never `triggered`.
void follow(std::vector<Subscription>& subscriptions, preferences::Preference<bool>& preference, QAction* action)
{
    // The lambda holds the raw action pointer, so the subscription has to end before the action
    // does.
    subscriptions.push_back(preference.subscribe([action](const bool& on) { action->setChecked(on); }));
}

}  // namespace

OutputCommands::OutputCommands(OutputCommandsModel& model, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_showOutputWindow(makeToggle(this, "Show Output Window"))
    , m_preserveAspect(makeToggle(this, "Preserve Aspect Ratio"))
    , m_omtOutput(makeToggle(this, "Enable OMT Out"))
    , m_ndiOutput(makeToggle(this, "Enable NDI Out"))
    , m_externalDisplay(new QMenu(QStringLiteral("External Display")))
{
    connect(m_showOutputWindow, &QAction::triggered, this, [this](bool on) { m_model.showOutputWindowTriggered(on); });
    connect(m_preserveAspect, &QAction::triggered, this, [this](bool on) { m_model.preserveAspectTriggered(on); });
    connect(m_omtOutput, &QAction::triggered, this, [this](bool on) { m_model.omtOutputTriggered(on); });
    connect(m_ndiOutput, &QAction::triggered, this, [this](bool on) { m_model.ndiOutputTriggered(on); });

    preferences::AppPreferences& preferences = m_model.preferences();
    follow(m_subscriptions, preferences.showOutputWindow, m_showOutputWindow);
    follow(m_subscriptions, preferences.outputWindowPreserveAspect, m_preserveAspect);
    follow(m_subscriptions, preferences.omtOutputEnabled, m_omtOutput);
    follow(m_subscriptions, preferences.ndiOutputEnabled, m_ndiOutput);
    // A new display list rebuilds the whole submenu, while a selection change only moves the check
    // mark.
    m_subscriptions.push_back(m_model.externalOutput().externalDisplays().subscribe(
        [this](const std::vector<rendering::ExternalDisplayDescriptor>&) { rebuildDisplayChoices(); }));
    m_subscriptions.push_back(m_model.externalOutput().selectedDisplayID().subscribe(
        [this](const std::optional<std::uint32_t>&) { showSelection(); }));
}

OutputCommands::~OutputCommands()
{
    // Cleared first, so no callback can reach an action or the submenu while they are torn down.
    // The actions and the group go later, with this object's children.
    m_subscriptions.clear();
    delete m_externalDisplay;
}

// The same action objects are added to each menu, so checking one checks it in every window.
void OutputCommands::populate(QMenu& output) const
{
    output.addAction(m_showOutputWindow);
    output.addAction(m_preserveAspect);
    output.addAction(m_omtOutput);
    output.addAction(m_ndiOutput);
    output.addSeparator();
    output.addMenu(m_externalDisplay);
}

void OutputCommands::rebuildDisplayChoices()
{
    m_externalDisplay->clear();
    // Deleting the old group deletes its actions, because the group is their parent; on the first
    // rebuild the pointer is null, which delete accepts.
    delete m_displayChoices;
    m_displayChoices = new QActionGroup(this);
    m_displayChoices->setExclusive(true);
    for (const auto& row : m_model.displayChoices()) {
        QString text = QString::fromStdString(row.label);
        // For example, the label "A & B" becomes "A && B", which the menu draws as "A & B".
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));  // shown as written, no mnemonic
        QAction* action = m_displayChoices->addAction(text);
        action->setCheckable(true);
        action->setMenuRole(QAction::NoRole);
        // The "None" row has no id and gets an invalid QVariant; showSelection turns that back
        // into nullopt.
        action->setData(row.id ? QVariant::fromValue<quint32>(*row.id) : QVariant());
        const std::optional<std::uint32_t> id = row.id;
        // `id` is captured by value because the row vector is a temporary.
        connect(action, &QAction::triggered, this, [this, id] { m_model.displayChosen(id); });
        m_externalDisplay->addAction(action);
    }
    // Newly made actions start unchecked, so the selection is applied again here.
    showSelection();
}

void OutputCommands::showSelection()
{
    // Before the first rebuild there is no group to check.
    if (!m_displayChoices)
        return;
    const std::optional<std::uint32_t> selected = m_model.selectedChoice();
    for (QAction* action : m_displayChoices->actions()) {
        const QVariant data = action->data();
        const std::optional<std::uint32_t> id =
            data.isValid() ? std::optional<std::uint32_t>(data.value<quint32>()) : std::nullopt;
        // Matching is exact. With selection 7 and actions holding none, 7 and 9, only the second
        // is checked. A nullopt selection checks "None", and a selected id missing from the list
        // leaves every item unchecked.
        action->setChecked(id == selected);
    }
}

}  // namespace kel::app
