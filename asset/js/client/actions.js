// Changes to the folder shown: delete, rename, new folder and new text. After each, the
// folder is listed again with the view kept and the changed entry in it.

// The answer to a failed change: an expired login lists the folder again as the guest's.
function afterChange(xhr, failureText) {
    if (xhr.status === 401) {
        loginStatusHandler();
        list();
        return;
    }
    messageBox(failureText, 3000);
}

function listShowing(name) {
    return function () {
        list({keep: true, show: name});
    };
}

function deleteEntry(path) {
    request('DELETE', 'rmfiles', {filepath: path}).done(listShowing(null)).fail(function (xhr) {
        afterChange(xhr, t('changeFailed'));
    });
}

function onDelete() {
    var path = $(this).attr('data-path');
    var name = $(this).attr('data-name');
    // What goes is named; a folder goes with everything in it.
    var detail = $(this).attr('data-dir') ? t('folderWithContent', name) : name;
    confirmBox(t('deleteQuestion'), function () {
        deleteEntry(path);
    }, detail);
}

function renameEntry(path, newName) {
    request('POST', 'rename', {'new': encodeURIComponent(newName), old: path})
        .done(listShowing(newName))
        .fail(function (xhr) {
            afterChange(xhr, t('renameFailed'));
        });
}

// A field of a prompt with its label; `id` ties the two together.
function labelledField(label, id, input) {
    return '<div class="form-group"><label for="' + id + '">' + escapeHtml(label) + '</label>' +
           input.replace('<input', '<input id="' + id + '"').replace('<textarea', '<textarea id="' + id + '"') +
           '</div>';
}

function onRename() {
    var path = $(this).attr('data-path');
    promptBox({
        title: t('renameTitle'),
        wide: true,
        button: t('rename'),
        form: '<form>' +
              labelledField(t('oldName'), 'rename-old', '<input type="text" class="form-control old-name" readonly>') +
              labelledField(t('newName'), 'rename-new', '<input type="text" class="form-control new-name">') +
              '</form>',
        ready: function ($content) {
            $content.find('.old-name').val(lastName(path));
            $content.find('.new-name').focus();
        },
        submit: function ($content) {
            var newName = $content.find('.new-name').val();
            if (newName === '') {
                return emptyInputAlert(t('emptyContent'));
            }
            renameEntry(path, newName);
        }
    });
}

function onCreateDir() {
    var folder = currentFolder();
    promptBox({
        title: t('newFolderTitle'),
        button: t('create'),
        form: '<form><div class="form-group">' +
              '<input type="text" class="form-control dir-name">' +
              '</div></form>',
        ready: function ($content) {
            var placeholder = t('folderNamePlaceholder');
            $content.find('.dir-name').attr({placeholder: placeholder, 'aria-label': placeholder})
                .focus();
        },
        submit: function ($content) {
            var name = $content.find('.dir-name').val();
            if (name === '') {
                return emptyInputAlert(t('emptyName'));
            }
            request('POST', 'newdir', {filepath: entryPath(folder, name)}).done(listShowing(name))
                .fail(function (xhr) {
                    afterChange(xhr, t('changeFailed'));
                });
        }
    });
}

function onCreateText() {
    var folder = currentFolder();
    promptBox({
        title: t('newTextTitle'),
        wide: true,
        button: t('create'),
        form: '<form>' +
              labelledField(t('textTitle'), 'text-title', '<input type="text" class="form-control text-title">') +
              labelledField(t('textBody'), 'text-body', '<textarea class="form-control text-body" rows="6"></textarea>') +
              '</form>',
        ready: function ($content) {
            $content.find('.text-title').focus();
        },
        submit: function ($content) {
            var text = $content.find('.text-body').val();
            if (text === '') {
                return emptyInputAlert(t('emptyContent'));
            }
            var title = $content.find('.text-title').val();
            request('POST', 'newtext', {
                text: text,
                title: title,
                filepath: folder
            }).done(listShowing(title || null)).fail(function (xhr) {
                afterChange(xhr, t('newTextFailed'));
            });
        }
    });
}

function bindActions() {
    var $body = $('#filelist');
    $body.on('click', '.delete', onDelete);
    $body.on('click', '.renamebtn', onRename);
    $('#createdirBtn').on('click', onCreateDir);
    $('#createTextBtn').on('click', onCreateText);
}
