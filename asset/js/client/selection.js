/*
 * Several entries at once: a box in each row chooses it, the box in the name header chooses
 * every entry shown; a bar above the table then downloads the chosen as one zip or deletes
 * them. The choice is kept by name, so it outlives the rows, which come and go as the table
 * scrolls, and a listing again after a change.
 */

var selection = {names: {}, count: 0};

function isSelected(name) {
    return selection.names.hasOwnProperty(name);
}

function setSelected(name, chosen) {
    if (chosen && !isSelected(name)) {
        selection.names[name] = true;
        selection.count++;
    } else if (!chosen && isSelected(name)) {
        delete selection.names[name];
        selection.count--;
    }
}

function clearSelection() {
    selection = {names: {}, count: 0};
    refreshSelection();
}

// The chosen entries of the listing, in its order.
function selectedEntries() {
    var chosen = [];
    for (var i = 0; i < listing.entries.length; i++) {
        if (isSelected(String(listing.entries[i].name))) {
            chosen.push(listing.entries[i]);
        }
    }
    return chosen;
}

// After a listing again, names no longer there leave the choice.
function keepListedSelection() {
    var kept = {names: {}, count: 0};
    for (var i = 0; i < listing.entries.length; i++) {
        var name = String(listing.entries[i].name);
        if (isSelected(name)) {
            kept.names[name] = true;
            kept.count++;
        }
    }
    selection = kept;
    refreshSelection();
}

// The box at the start of a row.
function selectBox(name) {
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'select-entry';
    box.checked = isSelected(name);
    box.setAttribute('data-name', name);
    box.setAttribute('aria-label', t('selectEntry', name));
    return box;
}

function allShownSelected() {
    if (!table.order.length) {
        return false;
    }
    for (var i = 0; i < table.order.length; i++) {
        if (!isSelected(String(table.entries[table.order[i]].name))) {
            return false;
        }
    }
    return true;
}

function refreshSelection() {
    var chosen = selectedEntries();
    var deletable = chosen.length > 0;
    for (var i = 0; i < chosen.length; i++) {
        deletable = deletable && hasLetter(chosen[i].mask, 'D');
    }
    var $bar = $('#selectionBar').toggle(chosen.length > 0);
    $bar.find('.selection-count').text(t('selectedCount', chosen.length));
    $bar.find('.delete-selected').toggle(deletable);
    $('#selectAll').prop('checked', allShownSelected());
    $('#filelist .select-entry').each(function () {
        this.checked = isSelected(this.getAttribute('data-name'));
    });
}

// A form the browser submits itself, so that the archive downloads as a file.
function downloadSelected() {
    var $form = $('<form method="post" action="downloadzip" class="hidden"></form>');
    $('<input type="hidden" name="folder">').val(listing.folder).appendTo($form);
    var chosen = selectedEntries();
    for (var i = 0; i < chosen.length; i++) {
        $('<input type="hidden" name="name">').val(encodeURIComponent(String(chosen[i].name)))
            .appendTo($form);
    }
    $form.appendTo('body').trigger('submit').remove();
}

// One request per entry, one after the other; then the folder is listed again.
function deleteSelected() {
    var chosen = selectedEntries();
    var folder = listing.folder;
    var failed = 0;
    var next = 0;
    function step() {
        if (next >= chosen.length) {
            if (failed) {
                messageBox(t('deleteSomeFailed', failed, chosen.length), 3000);
            }
            list({keep: true});
            return;
        }
        var entry = chosen[next++];
        request('DELETE', 'rmfiles', {filepath: entryPath(folder, String(entry.name))})
            .done(step).fail(function (xhr) {
                if (xhr.status === 401) {
                    afterChange(xhr, '');
                    return;
                }
                failed++;
                step();
            });
    }
    step();
}

function onDeleteSelected() {
    var chosen = selectedEntries();
    var names = [];
    for (var i = 0; i < chosen.length && i < 5; i++) {
        names.push(chosen[i].dir === true ? t('folderWithContent', chosen[i].name) : String(chosen[i].name));
    }
    var detail = t('entriesCount', chosen.length) + names.join('、') + (chosen.length > 5 ? '…' : '');
    confirmBox(t('deleteQuestion'), deleteSelected, detail);
}

function selectionBar() {
    var $bar = $('<div id="selectionBar" class="selection-bar" role="region"></div>')
        .attr('aria-label', t('selection')).hide();
    $('<span class="selection-count" aria-live="polite"></span>').appendTo($bar);
    $('<button type="button" class="btn btn-default btn-sm zip-selected"></button>')
        .append('<span class="glyphicon glyphicon-download" aria-hidden="true"></span> ')
        .append(document.createTextNode(t('zipSelected'))).appendTo($bar);
    $('<button type="button" class="btn btn-default btn-sm delete-selected"></button>')
        .append('<span class="glyphicon glyphicon-trash" aria-hidden="true"></span> ')
        .append(document.createTextNode(t('deleteSelected'))).appendTo($bar);
    $('<button type="button" class="btn btn-link btn-sm clear-selection"></button>')
        .text(t('clearSelection')).appendTo($bar);
    return $bar;
}

function bindSelection() {
    selectionBar().insertBefore('#table');
    var $all = $('<input type="checkbox" id="selectAll">').attr('aria-label', t('selectAll'));
    $('#table thead th').eq(0).prepend($all);
    // The box is not the header's sort button.
    $all.on('click keydown', function (e) {
        e.stopPropagation();
    }).on('change', function () {
        for (var i = 0; i < table.order.length; i++) {
            setSelected(String(table.entries[table.order[i]].name), this.checked);
        }
        refreshSelection();
    });
    $('#filelist').on('change', '.select-entry', function () {
        setSelected(this.getAttribute('data-name'), this.checked);
        refreshSelection();
    });
    $('#selectionBar').on('click', '.zip-selected', downloadSelected)
        .on('click', '.delete-selected', onDeleteSelected)
        .on('click', '.clear-selection', clearSelection);
}
