/*
 * The folder shown: its entries as the server listed them, loaded when the fragment
 * changes or after a change, and the breadcrumbs above them.
 */

// The last listing received: its folder, entries and the caller's mask there.
var listing = {folder: null, entries: [], mask: ''};
// Counts listings, so that an answer overtaken by a later request is dropped.
var listSequence = 0;

var LOADING_PICTURE = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="160" height="160">' +
    '<g fill="none" stroke-width="7" stroke-linecap="round">' +
    '<circle cx="50" cy="50" r="30" stroke="#E2E6E9"/>' +
    '<path d="M50 20 A30 30 0 0 1 80 50" stroke="#337AB7">' +
    '<animateTransform attributeName="transform" type="rotate" from="0 50 50" to="360 50 50"' +
    ' dur="0.9s" repeatCount="indefinite"/></path></g></svg>');

function loadingRow() {
    var $cell = $('<td colspan="4"></td>');
    $('<img alt="">').attr('src', LOADING_PICTURE).appendTo($cell);
    return $('<tr class="loading"></tr>').append($cell);
}

// A folder the server would not list, said in the table rather than shown as empty.
function unlistedRow(xhr) {
    var text = xhr.status === 400 ? t('folderMissing')
             : xhr.status === 503 ? t('serverBusy')
             : t('folderUnreadable', xhr.status || t('connectionLost'));
    return $('<tr class="unlisted"></tr>').append($('<td colspan="4"></td>').text(text));
}

// Lists the folder of the fragment. After a change (`options.keep`) in the folder shown,
// the search, the sort and the scroll stay, and the entry named `options.show` is brought
// into view; otherwise the view starts afresh.
function list(options) {
    loadListing(options || {}, false);
}

function loadListing(options, after401) {
    var folder = currentFolder();
    var sequence = ++listSequence;
    var staying = options.keep === true && folder === listing.folder;
    if (!staying) {
        clearSearch();
        showTableMessage(loadingRow());
    }
    $.ajaxSetup({cache: false});
    request('GET', 'files?filepath=' + folder, null, 'json').done(function (data) {
        if (sequence !== listSequence) {
            return;
        }
        listing = {
            folder: folder,
            entries: data && $.isArray(data.files) ? data.files : [],
            mask: data ? data.currentMask : ''
        };
        $('#uploadBtn, #createdirBtn, #createTextBtn').toggle(hasLetter(listing.mask, 'W'));
        $('#searchCtrl').toggle(hasLetter(listing.mask, 'R'));
        showListing({keepScroll: staying, show: options.show});
    }).fail(function (xhr) {
        if (sequence !== listSequence) {
            return;
        }
        listing = {folder: folder, entries: [], mask: ''};
        renderBreadcrumbs(folder, '');
        // Once only: the server cleared the cookies, so the next answer is the guest's.
        if (xhr.status === 401 && !after401) {
            loginStatusHandler();
            loadListing(options, true);
            return;
        }
        showTableMessage(unlistedRow(xhr));
    });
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

// The way to the folder; while a search is on, its last crumb names the search.
function renderBreadcrumbs(folder, searchText) {
    var parts = folderParts(folder);
    nameWindow(parts);
    var $crumbs = $('#breadcrumb').empty();
    var searching = searchText !== '';
    $crumbs.append(breadcrumbItem(t('root'), parts.length || searching ? '#' : null));
    for (var i = 0; i < parts.length; i++) {
        var last = i === parts.length - 1 && !searching;
        $crumbs.append(breadcrumbItem(decodePart(parts[i]),
                                      last ? null : '#' + parts.slice(0, i + 1).join('/')));
    }
    if (searching) {
        $crumbs.append(breadcrumbItem(t('searchResults', searchText), null));
    }
}
