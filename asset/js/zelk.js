/*
 * The browser client of the file list page. It shows the folder that the URL fragment
 * names and offers what the listing's access masks allow; the server decides in the end.
 *
 * Names, paths, search texts and user names only ever reach the page as text nodes or
 * through .attr(), never as markup.
 */

var MAX_UPLOAD_SIZE = 1000000000000;
// Folders sort before the files whose names begin above "." (letters and digits among them).
var DIR_SORT_PREFIX = '................';

var cacheList = [];
var oldSearchText = '';
var uploading_xhrs = [];
var qrcode = null;
var clipboard = null;

// The user name the button shows, null when nobody is logged in.
var shownUser = null;
// Counts listings, so that an answer overtaken by a later request is dropped.
var listSequence = 0;
// Upload runs still going through their files: {stopped: bool}.
var uploadRuns = [];

var LOADING_PICTURE = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="160" height="160">' +
    '<g fill="none" stroke-width="7" stroke-linecap="round">' +
    '<circle cx="50" cy="50" r="30" stroke="#E2E6E9"/>' +
    '<path d="M50 20 A30 30 0 0 1 80 50" stroke="#337AB7">' +
    '<animateTransform attributeName="transform" type="rotate" from="0 50 50" to="360 50 50"' +
    ' dur="0.9s" repeatCount="indefinite"/></path></g></svg>');

/* ---- paths ---- */

function decodePart(part) {
    try {
        return decodeURIComponent(part);
    } catch (e) {
        return part;
    }
}

// The non-empty components of a folder, each in the encoded form our own links use, so that
// a fragment typed by hand (a raw "&", "+" or "%") names the same folder as a link would.
function folderParts(folder) {
    var parts = [];
    var pieces = folder.split('/');
    for (var i = 0; i < pieces.length; i++) {
        if (pieces[i] !== '') {
            parts.push(encodeURIComponent(decodePart(pieces[i])));
        }
    }
    return parts;
}

// The current folder: the URL fragment without "#", read from the address as sent.
function currentFolder() {
    var href = window.location.href;
    var hash = href.indexOf('#');
    var folder = hash < 0 ? '' : href.substring(hash + 1);
    var parts = folderParts(folder);
    if (!parts.length) {
        return '';
    }
    return (folder.charAt(0) === '/' ? '/' : '') + parts.join('/');
}

function entryPath(folder, name) {
    return folder + '/' + encodeURIComponent(name);
}

function downloadAddress(path) {
    return window.location.protocol + '//' + window.location.host + '/shared/' + path;
}

// The name of an entry path: after its last "/", else after its last "\", decoded.
function lastName(path) {
    var slash = path.lastIndexOf('/');
    if (slash < 0) {
        slash = path.lastIndexOf('\\');
    }
    return decodePart(path.substring(slash + 1));
}

function hasLetter(mask, letter) {
    return typeof mask === 'string' && mask.indexOf(letter) >= 0;
}

/* ---- requests ---- */

// Form fields go as multipart/form-data; browsers without FormData send them URL-encoded.
function request(method, url, fields, dataType) {
    var options = {
        type: method,
        url: url,
        headers: {'cache-control': 'no-cache'},
        dataType: dataType || 'text'
    };
    if (fields) {
        if (window.FormData) {
            var form = new FormData();
            $.each(fields, function (name, value) {
                form.append(name, value);
            });
            options.data = form;
            options.processData = false;
            options.contentType = false;
        } else {
            options.data = fields;
        }
    }
    return $.ajax(options);
}

/* ---- message boxes ---- */

function escapeHtml(text) {
    return $('<div>').text(text).html();
}

// A dark red box with one text and one button; ms > 0 closes it by itself.
function messageBox(text, ms, buttonText) {
    var options = {
        title: '',
        content: escapeHtml(text),
        type: 'red',
        theme: 'dark',
        backgroundDismiss: true,
        buttons: {close: {text: buttonText || '关闭'}}
    };
    var box = $.alert(options);
    // Our own timer: the library's countdown rounds up to whole seconds.
    if (ms > 0) {
        setTimeout(function () {
            box.close();
        }, ms);
    }
    return box;
}

// `detail`, when given, is a second line under the question.
function confirmBox(question, onConfirm, detail) {
    var content = escapeHtml(question);
    if (detail) {
        content += '<div class="confirm-detail">' + escapeHtml(detail) + '</div>';
    }
    return $.confirm({
        title: '确认',
        content: content,
        type: 'red',
        theme: 'dark',
        escapeKey: 'cancel',  // Escape answers no
        buttons: {
            confirm: {text: '确认', btnClass: 'btn-red', action: onConfirm},
            cancel: {text: '取消'}
        }
    });
}

// A prompt with a small form of our own markup. Values are filled in by ready(), never
// written into the markup. submit() returns false to keep the prompt open.
function promptBox(options) {
    var settings = {
        title: options.title,
        content: options.form,
        backgroundDismiss: true,
        buttons: {
            ok: {
                text: options.button,
                btnClass: 'btn-blue',
                action: function () {
                    return options.submit(this.$content);
                }
            },
            cancel: {text: '取消'}
        },
        onContentReady: function () {
            var box = this;
            box.$content.find('form').on('submit', function (e) {
                e.preventDefault();
                box.$$ok.trigger('click');
            });
            box.$content.find('input:not([readonly])').on('keydown', function (e) {
                if (e.which === 13) {
                    e.preventDefault();
                    box.$$ok.trigger('click');
                }
            });
            if (options.ready) {
                options.ready(box.$content);
            }
        }
    };
    if (options.wide) {
        // Half the page; a phone's narrow window gets nearly all of it.
        settings.useBootstrap = false;
        settings.boxWidth = $(window).width() >= 768 ? '50%' : '92%';
    }
    return $.confirm(settings);
}

function emptyInputAlert(text) {
    messageBox(text, 0);
    return false;
}

/* ---- login state ---- */

function showUser(name) {
    shownUser = name;
    var $button = $('#userBtn').empty().toggleClass('logged-in', name !== null);
    $button.append($('<span class="glyphicon glyphicon-user"></span>'));
    $button.append(document.createTextNode(name === null ? '登录' : name));
    $button.attr('title', name === null ? '' : name);
}

function tokenInvalideTooltip() {
    messageBox('登录状态已过期，请重新登录', 3000, '知道了');
}

// The server has already cleared the session cookies: what follows is the guest's.
function loginStatusHandler() {
    showUser(null);
    tokenInvalideTooltip();
}

// The answer to any change: a success or an expired login lists the folder again.
function afterChange(xhr, failureText) {
    if (xhr.status === 401) {
        loginStatusHandler();
        list();
        return;
    }
    messageBox(failureText, 3000);
}

/* ---- listing ---- */

function formatFileSize(bytes, decimals) {
    if (!(bytes > 0)) {
        return '';
    }
    var units = ['B', 'K', 'M', 'G', 'T', 'P', 'E'];
    var power = Math.min(6, Math.floor(Math.log(bytes) / Math.log(1024)));
    // The logarithm can land just below a whole power.
    if (power < 6 && bytes >= Math.pow(1024, power + 1)) {
        power++;
    }
    var value = bytes / Math.pow(1024, power);
    return parseFloat(value.toFixed(decimals)) + units[power];
}

function loadingRow() {
    var $cell = $('<td colspan="4"></td>');
    $('<img alt="">').attr('src', LOADING_PICTURE).appendTo($cell);
    return $('<tr class="loading"></tr>').append($cell);
}

// A folder the server would not list, said in the table rather than shown as empty.
function unlistedRow(xhr) {
    var text = xhr.status === 400 ? '此文件夹不存在或无法打开'
             : xhr.status === 503 ? '服务器忙，请稍后再试'
             : '无法读取此文件夹（' + (xhr.status || '连接中断') + '）';
    return $('<tr class="unlisted"></tr>').append($('<td colspan="4"></td>').text(text));
}

function list() {
    loadListing(false);
}

function loadListing(after401) {
    var folder = currentFolder();
    var sequence = ++listSequence;
    var $body = $('#filelist');
    $('#searchText').val('');
    oldSearchText = '';
    $body.empty().hide().append(loadingRow()).fadeIn();
    $.ajaxSetup({cache: false});
    request('GET', 'files?filepath=' + folder, null, 'json').done(function (data) {
        if (sequence !== listSequence) {
            return;
        }
        $body.empty();
        renderBreadcrumbs(folder);
        cacheList = data && $.isArray(data.files) ? data.files : [];
        for (var i = 0; i < cacheList.length; i++) {
            $body.append(renderFileRow(cacheList[i], folder, null));
        }
        var mask = data ? data.currentMask : '';
        $('#uploadBtn, #createdirBtn, #createTextBtn').toggle(hasLetter(mask, 'W'));
        $('#searchCtrl').toggle(hasLetter(mask, 'R'));
        retablesort();
        $body.hide().fadeIn();
    }).fail(function (xhr) {
        if (sequence !== listSequence) {
            return;
        }
        $body.empty();
        cacheList = [];
        renderBreadcrumbs(folder);
        // Once only: the server cleared the cookies, so the next answer is the guest's.
        if (xhr.status === 401 && !after401) {
            loginStatusHandler();
            loadListing(true);
            return;
        }
        $body.append(unlistedRow(xhr));
    });
}

function actionButton(kind, glyph, title) {
    var $button = kind === 'a' ? $('<a class="btn btn-default btn-sm"></a>')
                               : $('<button type="button" class="btn btn-default btn-sm"></button>');
    $button.attr('title', title);
    $('<span class="glyphicon"></span>').addClass(glyph).appendTo($button);
    return $button;
}

// The link text: the name, with its first part that matches the search in red.
function appendName($link, name, pattern) {
    var found = pattern ? pattern.exec(name) : null;
    if (!found || found[0] === '') {
        $link.text(name);
        return;
    }
    $link.append(document.createTextNode(name.substring(0, found.index)));
    $('<span class="match"></span>').text(found[0]).appendTo($link);
    $link.append(document.createTextNode(name.substring(found.index + found[0].length)));
}

function renderFileRow(entry, folder, pattern) {
    var name = String(entry.name);
    var path = entryPath(folder, name);
    var dir = entry.dir === true;
    var $row = $('<tr class="filerow"></tr>');

    var $name = $('<td class="fileitem"></td>');
    if (entry.icon) {
        $('<img class="file-icon" alt="">').attr('src', entry.icon).appendTo($name);
    } else {
        $('<span class="glyphicon file-icon"></span>')
            .addClass(dir ? 'glyphicon-folder-close' : 'glyphicon-file').appendTo($name);
    }
    var $link = $('<a></a>');
    if (dir) {
        $link.attr('href', '/#' + path);
    } else {
        $link.attr({href: '/shared/' + path, target: '_blank'});
    }
    appendName($link, name, pattern);
    $name.append($link).attr('data-sortkey', dir ? DIR_SORT_PREFIX + name : name);

    // A folder's own size says nothing about its contents: its cell stays empty.
    var $size = $('<td class="fileitem"></td>')
        .text(dir ? '' : formatFileSize(entry.size, 2))
        .attr('data-sortkey', dir ? '-1' : String(entry.size));

    var modified = String(entry.modified || '');
    var $time = $('<td class="fileitem time"></td>').text(modified)
        .attr('data-sortkey', dir ? DIR_SORT_PREFIX + modified : modified);

    var $actions = $('<td class="fileitem actions"></td>');
    if (dir) {
        actionButton('a', 'glyphicon-download', '打包下载')
            .attr({href: '/downloaddir/' + path + '.zip', target: '_blank', download: ''})
            .appendTo($actions);
    } else {
        actionButton('a', 'glyphicon-download-alt', '下载')
            .attr({href: '/shared/' + path, target: '_blank', download: ''})
            .appendTo($actions);
        if (hasLetter(entry.guestMask, 'R')) {
            actionButton('button', 'glyphicon-qrcode', '扫码下载')
                .addClass('qrbtn')
                .attr({'data-toggle': 'modal', 'data-target': '#qrModal',
                       'data-url': downloadAddress(path)})
                .appendTo($actions);
        }
    }
    if (hasLetter(entry.mask, 'W')) {
        actionButton('button', 'glyphicon-edit', '重命名').addClass('renamebtn')
            .attr('data-path', path).appendTo($actions);
    }
    if (hasLetter(entry.mask, 'D')) {
        actionButton('button', 'glyphicon-trash', '删除').addClass('delete')
            .attr({'data-path': path, 'data-name': entry.name, 'data-dir': entry.dir ? '1' : ''})
            .appendTo($actions);
    }
    return $row.append($name, $size, $time, $actions);
}

function breadcrumbItem(label, href) {
    var $item = $('<li></li>');
    if (href === null) {
        return $item.addClass('active').text(label);
    }
    return $item.append($('<a></a>').attr('href', href).text(label));
}

// The window is named after the folder shown, then the site.
function nameWindow(parts) {
    var title = document.body.getAttribute('data-title') || '';
    document.title = parts.length ? decodePart(parts[parts.length - 1]) + ' - ' + title : title;
}

function renderBreadcrumbs(folder) {
    var parts = folderParts(folder);
    nameWindow(parts);
    var $crumbs = $('#breadcrumb').empty();
    $crumbs.append(breadcrumbItem('根目录', parts.length ? '#' : null));
    for (var i = 0; i < parts.length; i++) {
        var last = i === parts.length - 1;
        $crumbs.append(breadcrumbItem(decodePart(parts[i]),
                                      last ? null : '#' + parts.slice(0, i + 1).join('/')));
    }
}

function renderBreadcrumbsSearching(folder, text) {
    var parts = folderParts(folder);
    var $crumbs = $('#breadcrumb').empty();
    $crumbs.append(breadcrumbItem('根目录', '#'));
    for (var i = 0; i < parts.length; i++) {
        $crumbs.append(breadcrumbItem(decodePart(parts[i]), '#' + parts.slice(0, i + 1).join('/')));
    }
    $crumbs.append(breadcrumbItem('搜索 "' + text + '" 结果', null));
}

/* ---- sorting ---- */

function sortKeyOf(row, column) {
    return $(row).children('td').eq(column).attr('data-sortkey') || '';
}

function compareKeys(a, b) {
    var whole = /^-?\d+$/;
    if (whole.test(a) && whole.test(b)) {
        return parseInt(a, 10) - parseInt(b, 10);
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

function settablesortmarkers(column, direction) {
    var $headers = $('#table thead th');
    $headers.removeClass('sort_asc sort_desc').find('.sort-marker').remove();
    if (column === undefined) {
        return;
    }
    $headers.eq(column).addClass(direction === 'desc' ? 'sort_desc' : 'sort_asc')
        .append($('<span class="glyphicon sort-marker"></span>')
            .addClass(direction === 'desc' ? 'glyphicon-chevron-down' : 'glyphicon-chevron-up'));
}

function tablesortby(column, direction) {
    var $body = $('#filelist');
    var rows = $body.children('tr.filerow').get();
    var keyed = [];
    for (var i = 0; i < rows.length; i++) {
        keyed.push({row: rows[i], key: sortKeyOf(rows[i], column), index: i});
    }
    var sign = direction === 'desc' ? -1 : 1;
    keyed.sort(function (x, y) {
        return sign * compareKeys(x.key, y.key) || x.index - y.index;
    });
    for (var j = 0; j < keyed.length; j++) {
        $body.append(keyed[j].row);
    }
    settablesortmarkers(column, direction);
}

function retablesort() {
    var $headers = $('#table thead th');
    for (var i = 0; i < 3; i++) {
        var $header = $headers.eq(i);
        if ($header.hasClass('sort_asc') || $header.hasClass('sort_desc')) {
            tablesortby(i, $header.hasClass('sort_desc') ? 'desc' : 'asc');
            return;
        }
    }
}

function tablesorter() {
    $('#table thead th').each(function (column) {
        if (column > 2) {
            return;
        }
        $(this).off('click.sort').on('click.sort', function () {
            tablesortby(column, $(this).hasClass('sort_asc') ? 'desc' : 'asc');
        });
    });
}

/* ---- search ---- */

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&');
}

function isInertKey(code) {
    return (code >= 112 && code <= 135) || code === 9 || code === 13 || code === 20 ||
           (code >= 37 && code <= 40);
}

function onSearching(e) {
    var $input = $('#searchText');
    if (e && e.type === 'keyup') {
        if (isInertKey(e.which)) {
            return;
        }
        if (e.which === 27 && $input.val() !== '') {
            list();
            return;
        }
    }
    var text = $input.val();
    if (text === '') {
        if (oldSearchText !== '') {
            oldSearchText = '';
            list();
        }
        return;
    }
    oldSearchText = text;
    var folder = currentFolder();
    var pattern = new RegExp(escapeRegExp(text), 'i');
    var $body = $('#filelist').empty();
    renderBreadcrumbsSearching(folder, text);
    for (var i = 0; i < cacheList.length; i++) {
        if (pattern.test(String(cacheList[i].name))) {
            $body.append(renderFileRow(cacheList[i], folder, pattern));
        }
    }
    retablesort();
}

/* ---- actions ---- */

function deleteEntry(path) {
    request('DELETE', 'rmfiles', {filepath: path}).done(list).fail(function (xhr) {
        afterChange(xhr, '操作失败，请联系管理员');
    });
}

function renameEntry(path, newName) {
    request('POST', 'rename', {'new': encodeURIComponent(newName), old: path}).done(list)
        .fail(function (xhr) {
            afterChange(xhr, '操作失败！请检查文件名是否已存在');
        });
}

function onRename() {
    var path = $(this).attr('data-path');
    promptBox({
        title: '文件重命名',
        wide: true,
        button: '重命名',
        form: '<form>' +
              '<div class="form-group"><label>旧名字：</label>' +
              '<input type="text" class="form-control old-name" readonly></div>' +
              '<div class="form-group"><label>新名字：</label>' +
              '<input type="text" class="form-control new-name"></div></form>',
        ready: function ($content) {
            $content.find('.old-name').val(lastName(path));
            $content.find('.new-name').focus();
        },
        submit: function ($content) {
            var newName = $content.find('.new-name').val();
            if (newName === '') {
                return emptyInputAlert('内容不能为空！');
            }
            renameEntry(path, newName);
        }
    });
}

function onCreateDir() {
    var folder = currentFolder();
    promptBox({
        title: '新建目录',
        button: '创建',
        form: '<form><div class="form-group">' +
              '<input type="text" class="form-control dir-name" placeholder="输入目录名称">' +
              '</div></form>',
        ready: function ($content) {
            $content.find('.dir-name').focus();
        },
        submit: function ($content) {
            var name = $content.find('.dir-name').val();
            if (name === '') {
                return emptyInputAlert('不能为空！');
            }
            request('POST', 'newdir', {filepath: entryPath(folder, name)}).done(list)
                .fail(function (xhr) {
                    afterChange(xhr, '操作失败，请联系管理员');
                });
        }
    });
}

function onCreateText() {
    var folder = currentFolder();
    promptBox({
        title: '新建文本',
        wide: true,
        button: '创建',
        form: '<form>' +
              '<div class="form-group"><label>标题：</label>' +
              '<input type="text" class="form-control text-title"></div>' +
              '<div class="form-group"><label>内容：</label>' +
              '<textarea class="form-control text-body" rows="6"></textarea></div></form>',
        ready: function ($content) {
            $content.find('.text-title').focus();
        },
        submit: function ($content) {
            var text = $content.find('.text-body').val();
            if (text === '') {
                return emptyInputAlert('内容不能为空！');
            }
            request('POST', 'newtext', {
                text: text,
                title: $content.find('.text-title').val(),
                filepath: folder
            }).done(list).fail(function (xhr) {
                afterChange(xhr, '创建失败！文件名已存在');
            });
        }
    });
}

function login() {
    var user = $('#userInput').val();
    var pwd = $('#pwdInput').val();
    if (user === '' || pwd === '') {
        messageBox('用户和密码不能为空！', 1200);
        return;
    }
    var $button = $('#btnLogin').prop('disabled', true);
    request('POST', 'session', {user: user, pwd: pwd}).done(function () {
        showUser(user);
        $('#pwdInput').val('');
        $('#loginModal').modal('hide');
        list();
    }).fail(function (xhr) {
        if (xhr.status === 401) {
            showUser(null);
            return;
        }
        messageBox('用户或密码错误，请重新输入', 2000);
    }).always(function () {
        $button.prop('disabled', false);
    });
}

function logout() {
    request('DELETE', 'session').done(function () {
        try {
            window.localStorage.clear();
        } catch (e) {
            // storage switched off: nothing to clear
        }
        showUser(null);
        list();
    }).fail(function () {
        messageBox('退出登录失败', 2000);
    });
}

function onUserButton() {
    if (shownUser === null) {
        $('#loginModal').modal('show');
    } else {
        confirmBox('确定退出登录?', logout);
    }
}

/* ---- uploads ---- */

function uploadRowHead(glyph, file) {
    var size = formatFileSize(file.size, 2);
    var $head = $('<div class="name"></div>');
    $('<span class="glyphicon"></span>').addClass(glyph).appendTo($head);
    $head.append(document.createTextNode(size ? file.name + ' (' + size + ')' : file.name));
    return $head;
}

function addUploadRow(file) {
    var $bar = $('<div class="progress-bar progress-bar-striped active" role="progressbar"' +
                 ' style="width: 0%;">0%</div>');
    return $('<div class="upload-row uploading"></div>')
        .append(uploadRowHead('glyphicon-upload', file))
        .append($('<div class="progress"></div>').append($bar))
        .appendTo('#progressModal .modal-body');
}

function uploadsRunning() {
    if ($('#progressModal .upload-row.uploading').length) {
        return true;
    }
    for (var i = 0; i < uploadRuns.length; i++) {
        if (!uploadRuns[i].stopped) {
            return true;
        }
    }
    return false;
}

function abortButtonText(text) {
    $('#progressModal .abort .abort-text').text(text);
}

function refreshAbortButton() {
    if (!uploadsRunning()) {
        abortButtonText('关闭');
    }
}

// Closes the dialog a little after the last upload when every file went through.
function closeWhenAllDone() {
    if (uploadsRunning() || $('#progressModal .upload-row.failed').length) {
        return;
    }
    setTimeout(function () {
        if (!uploadsRunning() && !$('#progressModal .upload-row.failed').length) {
            hideUploadDialog();
        }
    }, 1800);
}

function forgetXhr(xhr) {
    var at = $.inArray(xhr, uploading_xhrs);
    if (at >= 0) {
        uploading_xhrs.splice(at, 1);
    }
}

// Why the server did not store an upload, in words, with its status and its own reason.
var UPLOAD_REFUSALS = {
    0: '连接中断',
    400: '文件已存在或文件名无效',
    401: '请重新登录',
    403: '没有权限',
    413: '文件太大',
    500: '服务器无法保存文件',
    503: '服务器忙，请稍后再试',
    507: '磁盘空间不足'
};

function uploadFailure(xhr) {
    var text = '上传失败：' + (UPLOAD_REFUSALS[xhr.status] || '服务器拒绝');
    if (xhr.status === 0) {
        return text;
    }
    var reason = '';
    try {
        reason = JSON.parse(xhr.responseText).error || '';
    } catch (ignored) {
        reason = '';
    }
    return text + '（' + xhr.status + (reason ? ' ' + reason : '') + '）';
}

function markUploadFailed($row, text) {
    $row.removeClass('uploading').addClass('failed');
    $row.find('.name .glyphicon').removeClass('glyphicon-upload').addClass('glyphicon-remove-circle');
    $row.find('.progress-bar').removeClass('progress-bar-striped active')
        .addClass('progress-bar-danger').css('width', '100%').text(text);
}

function addErrorRow(file, text) {
    markUploadFailed(addUploadRow(file), text);
}

function sendUpload(file, folder) {
    var $row = addUploadRow(file);
    var $bar = $row.find('.progress-bar');
    var xhr = new XMLHttpRequest();
    xhr.open('POST', 'upload');
    if (xhr.upload) {
        xhr.upload.onprogress = function (e) {
            if (e.lengthComputable && e.total > 0) {
                var percent = Math.floor(e.loaded * 100 / e.total) + '%';
                $bar.css('width', percent).text(percent);
            }
        };
    }
    xhr.onreadystatechange = function () {
        if (xhr.readyState !== 4) {
            return;
        }
        forgetXhr(xhr);
        if (xhr.cancelled) {
            return;  // the abort button says so for every row
        }
        // Only a 201 is a stored file; any other answer, or none, is shown as it is.
        if (xhr.status === 201) {
            $row.removeClass('uploading');
            $bar.removeClass('progress-bar-striped active').addClass('progress-bar-success')
                .css('width', '100%').text('上传成功');
            list();
            closeWhenAllDone();
        } else {
            markUploadFailed($row, uploadFailure(xhr));
        }
        refreshAbortButton();
    };
    var form = new FormData();
    // The folder first: the server can refuse before it receives the data.
    form.append('folder', folder);
    form.append('file', file);
    uploading_xhrs.push(xhr);
    xhr.send(form);
}

// Answers "error", "exist", "401" or "" (the upload has started) through a promise.
function uploadFile(file, folder) {
    var answer = $.Deferred();
    if (file.size > MAX_UPLOAD_SIZE) {
        addErrorRow(file, '超出最大文件大小限制： ' + formatFileSize(MAX_UPLOAD_SIZE, 2));
        return answer.resolve('error').promise();
    }
    // The query value is decoded once by the form reader and once by the endpoint.
    var target = encodeURIComponent(entryPath(folder, file.name));
    request('GET', 'exist?file=' + target).done(function () {
        addErrorRow(file, '文件已存在！');
        answer.resolve('exist');
    }).fail(function (xhr) {
        if (xhr.status === 401) {
            answer.resolve('401');
            return;
        }
        sendUpload(file, folder);
        answer.resolve('');
    });
    return answer.promise();
}

function showUploadDialog() {
    var $modal = $('#progressModal');
    if (!$modal.find('.modal-footer').length) {
        $('<div class="modal-footer"></div>').append(
            $('<button type="button" class="btn btn-default abort"></button>')
                .append('<span class="glyphicon glyphicon-remove"></span> ')
                .append('<span class="abort-text">取消</span>')
        ).appendTo($modal.find('.modal-content'));
    }
    abortButtonText('取消');
    $modal.modal('show');
}

// A dialog told to hide while it is still fading in would stay half shown: wait for it.
function hideUploadDialog() {
    var $modal = $('#progressModal');
    if ($modal.data('opening')) {
        $modal.one('shown.bs.modal', function () {
            $modal.modal('hide');
        });
        return;
    }
    $modal.modal('hide');
}

function startUploadRun(fileList, onDone) {
    var files = [];
    for (var i = 0; fileList && i < fileList.length; i++) {
        files.push(fileList[i]);
    }
    if (!files.length) {
        return;
    }
    var run = {stopped: false};
    var folder = currentFolder();
    uploadRuns.push(run);
    showUploadDialog();
    var next = 0;
    function finish() {
        run.stopped = true;
        var at = $.inArray(run, uploadRuns);
        if (at >= 0) {
            uploadRuns.splice(at, 1);
        }
        refreshAbortButton();
        if (onDone) {
            onDone();
        }
    }
    function step() {
        if (run.stopped || next >= files.length) {
            finish();
            return;
        }
        uploadFile(files[next++], folder).done(function (answer) {
            if (answer === '401') {
                run.stopped = true;
                hideUploadDialog();
                loginStatusHandler();
                list();
            }
            step();
        });
    }
    step();
}

function onAbort() {
    if ($(this).find('.abort-text').text() === '关闭') {
        hideUploadDialog();
        return;
    }
    for (var i = 0; i < uploadRuns.length; i++) {
        uploadRuns[i].stopped = true;
    }
    var xhrs = uploading_xhrs;
    uploading_xhrs = [];
    for (var j = 0; j < xhrs.length; j++) {
        xhrs[j].cancelled = true;
        xhrs[j].abort();
    }
    $('#progressModal .upload-row.uploading').removeClass('uploading').find('.progress-bar')
        .removeClass('progress-bar-striped active').addClass('progress-bar-danger')
        .css('width', '100%').text('已取消');
    abortButtonText('关闭');
}

function draggingFiles(e) {
    var transfer = e.originalEvent && e.originalEvent.dataTransfer;
    if (!transfer || !transfer.types) {
        return false;
    }
    var types = transfer.types;
    for (var i = 0; i < types.length; i++) {
        if (types[i] === 'Files') {
            return true;
        }
    }
    return false;
}

function bindDropArea() {
    // dragenter and dragleave come for every element crossed: count them.
    var depth = 0;
    function plain() {
        depth = 0;
        $('body').css('background-color', '');
    }
    $(window).on('dragenter', function (e) {
        if (!draggingFiles(e)) {
            return;
        }
        e.preventDefault();
        depth++;
        $('body').css('background-color', 'gray');
    }).on('dragover', function (e) {
        if (!draggingFiles(e)) {
            return;
        }
        e.preventDefault();
        e.originalEvent.dataTransfer.dropEffect = 'copy';
    }).on('dragleave', function (e) {
        if (draggingFiles(e) && --depth <= 0) {
            plain();
        }
    }).on('drop', function (e) {
        if (!draggingFiles(e)) {
            return;
        }
        e.preventDefault();
        plain();
        startUploadRun(e.originalEvent.dataTransfer.files);
    });
}

/* ---- start ---- */

function bindCopyButton() {
    var $copy = $('#btnCopyDlLink');
    if (!window.Clipboard || !Clipboard.isSupported || !Clipboard.isSupported()) {
        $copy.hide();
        return;
    }
    // Inside the modal, which keeps the focus to itself, the copy needs its helper there too.
    clipboard = new Clipboard('#btnCopyDlLink', {
        container: document.getElementById('qrModal'),
        text: function (trigger) {
            return $(trigger).attr('data-clipboard-text') || '';
        }
    });
    clipboard.on('error', function () {
        messageBox('复制失败，请联系管理员', 2000);
    });
}

function bindFileList() {
    var user = getCookie('user');
    if (user) {
        showUser(user);
    }
    bindCopyButton();

    var $body = $('#filelist');
    $body.on('click', '.delete', function () {
        var path = $(this).attr('data-path');
        var name = $(this).attr('data-name');
        // What goes is named; a folder goes with everything in it.
        var detail = $(this).attr('data-dir') ? '文件夹“' + name + '”及其中的全部内容' : name;
        confirmBox('确定删除该文件/目录?', function () {
            deleteEntry(path);
        }, detail);
    });
    $body.on('click', '.renamebtn', onRename);

    $('#qrModal').on('show.bs.modal', function (e) {
        var url = $(e.relatedTarget).attr('data-url');
        if (!url || !qrcode) {
            return;
        }
        qrcode.clear();
        qrcode.makeCode(url);
        $('#btnCopyDlLink').attr('data-clipboard-text', url);
    });

    $('#createdirBtn').on('click', onCreateDir);
    $('#createTextBtn').on('click', onCreateText);
    $('#userBtn').on('click', onUserButton);
    $('#btnSearch').on('click', onSearching);
    $('#searchText').on('keyup', onSearching);

    $('#loginModal').on('shown.bs.modal', function () {
        $('#userInput').focus();
    });
    $('#loginForm').on('submit', function (e) {
        e.preventDefault();
    });
    $('#pwdInput').on('keydown', function (e) {
        if (e.which === 13) {
            e.preventDefault();
            login();
        }
    });
    $('#btnLogin').on('click', login);

    var $input = $('#uploadInput');
    $input.on('change', function () {
        startUploadRun(this.files, function () {
            // Reset, so that choosing the same files again starts a new run.
            $input.val('');
        });
    });
    $('#progressModal').on('click', '.abort', onAbort).on('show.bs.modal', function () {
        $(this).data('opening', true);
    }).on('shown.bs.modal', function () {
        $(this).data('opening', false);
    });
    $('#progressModal').on('hidden.bs.modal', function () {
        // Files not yet started stay where they are; uploads under way finish.
        for (var i = 0; i < uploadRuns.length; i++) {
            uploadRuns[i].stopped = true;
        }
        $(this).find('.modal-footer').remove();
        $(this).find('.modal-body').empty();
    });
    // A click on a breadcrumb of the folder already shown lists it again (the fragment
    // does not change, so no hashchange would come).
    $('#breadcrumb').on('click', 'a', function (e) {
        var href = $(this).attr('href');
        if (href === '#' + currentFolder() || (href === '#' && currentFolder() === '')) {
            e.preventDefault();
            list();
        }
    });
    bindDropArea();
}

if (document.getElementById('filelist')) {
    bindFileList();
}
