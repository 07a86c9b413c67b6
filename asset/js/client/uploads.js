/*
 * Uploads: each file goes in its own request, one after the other, with a row of its own in
 * the upload box. Only a 201 is a stored file; any other answer, or none, shows as refused.
 * Closing the box while uploads run hides it: they go on, and a toolbar button counts them
 * and opens the box again.
 */

var MAX_UPLOAD_SIZE = 1000000000000;

var uploading_xhrs = [];
// Upload runs still going through their files: {stopped: bool}.
var uploadRuns = [];

function uploadBox() {
    return $('#progressModal');
}

function uploadRowHead(glyph, file) {
    var size = formatFileSize(file.size, 2);
    var $head = $('<div class="name"></div>');
    $('<span class="glyphicon" aria-hidden="true"></span>').addClass(glyph).appendTo($head);
    $head.append(document.createTextNode(size ? file.name + ' (' + size + ')' : file.name));
    return $head;
}

function addUploadRow(file) {
    var $bar = $('<div class="progress-bar progress-bar-striped active" role="progressbar"' +
                 ' aria-valuemin="0" aria-valuemax="100" aria-valuenow="0" style="width: 0%;">0%</div>');
    $bar.attr('aria-label', file.name);
    return $('<div class="upload-row uploading"></div>')
        .append(uploadRowHead('glyphicon-upload', file))
        .append($('<div class="progress"></div>').append($bar))
        .appendTo(uploadBox().find('.modal-body'));
}

function uploadsRunning() {
    if (uploadBox().find('.upload-row.uploading').length) {
        return true;
    }
    for (var i = 0; i < uploadRuns.length; i++) {
        if (!uploadRuns[i].stopped) {
            return true;
        }
    }
    return false;
}

function failedUploads() {
    return uploadBox().find('.upload-row.failed').length;
}

function abortButtonText(text) {
    uploadBox().find('.abort .abort-text').text(text);
}

// The toolbar's count of the uploads, shown while the box is hidden with work in it.
function refreshUploadIndicator() {
    var $indicator = $('#uploadsBtn');
    var running = uploadBox().find('.upload-row.uploading').length;
    var failed = failedUploads();
    var hidden = !uploadBox().hasClass('in');
    if (!hidden || (!running && !uploadsRunning() && !failed)) {
        $indicator.hide();
        return;
    }
    var words = running || uploadsRunning() ? t('uploadsRunning', running) : t('uploadsFailed', failed);
    $indicator.toggleClass('btn-danger', !running && failed > 0).show()
        .find('.indicator-text').text(words);
}

function refreshAbortButton() {
    if (!uploadsRunning()) {
        abortButtonText(t('close'));
    }
    refreshUploadIndicator();
}

// Closes the box a little after the last upload when every file went through.
function closeWhenAllDone() {
    if (uploadsRunning() || failedUploads()) {
        return;
    }
    setTimeout(function () {
        if (uploadsRunning() || failedUploads()) {
            return;
        }
        if (uploadBox().hasClass('in')) {
            hideUploadDialog();
        } else {
            clearUploadBox();
        }
    }, 1800);
}

function forgetXhr(xhr) {
    var at = $.inArray(xhr, uploading_xhrs);
    if (at >= 0) {
        uploading_xhrs.splice(at, 1);
    }
}

// Why the server did not store an upload, in words.
var UPLOAD_REFUSALS = {
    0: 'connectionLost',
    400: 'refusedExists',
    401: 'refusedLogin',
    403: 'refusedRights',
    413: 'refusedSize',
    500: 'refusedStore',
    503: 'serverBusy',
    507: 'refusedSpace'
};

// The refusal in words, with the status and the server's own reason.
function uploadFailure(xhr) {
    var words = t(UPLOAD_REFUSALS[xhr.status] || 'refusedOther');
    if (xhr.status === 0) {
        return t('uploadFailed', words);
    }
    var reason = '';
    try {
        reason = JSON.parse(xhr.responseText).error || '';
    } catch (ignored) {
        reason = '';
    }
    return t('uploadFailed', t('withStatus', words, xhr.status + (reason ? ' ' + reason : '')));
}

function markUploadFailed($row, text) {
    $row.removeClass('uploading').addClass('failed');
    $row.find('.name .glyphicon').removeClass('glyphicon-upload').addClass('glyphicon-remove-circle');
    $row.find('.progress-bar').removeClass('progress-bar-striped active')
        .addClass('progress-bar-danger').css('width', '100%').text(text);
}

function addErrorRow(file, text) {
    markUploadFailed(addUploadRow(file), text);
    refreshUploadIndicator();
}

function sendUpload(file, folder) {
    var $row = addUploadRow(file);
    var $bar = $row.find('.progress-bar');
    var xhr = new XMLHttpRequest();
    xhr.open('POST', 'upload');
    if (xhr.upload) {
        xhr.upload.onprogress = function (e) {
            if (e.lengthComputable && e.total > 0) {
                var percent = Math.floor(e.loaded * 100 / e.total);
                $bar.css('width', percent + '%').text(percent + '%').attr('aria-valuenow', percent);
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
        if (xhr.status === 201) {
            $row.removeClass('uploading');
            $bar.removeClass('progress-bar-striped active').addClass('progress-bar-success')
                .css('width', '100%').text(t('uploaded'));
            list({keep: true, show: file.name});
            closeWhenAllDone();
        } else {
            markUploadFailed($row, uploadFailure(xhr));
        }
        refreshAbortButton();
    };
    var form = new FormData();
    // The folder first: the server can refuse before it receives the data. The name goes
    // percent-encoded too, since browsers escape a quote or a line break in the file part.
    form.append('folder', folder);
    form.append('filename', encodeURIComponent(file.name));
    form.append('file', file);
    uploading_xhrs.push(xhr);
    xhr.send(form);
    refreshUploadIndicator();
}

// Answers "error", "exist", "401" or "" (the upload has started) through a promise.
function uploadFile(file, folder) {
    var answer = $.Deferred();
    if (file.size > MAX_UPLOAD_SIZE) {
        addErrorRow(file, t('tooBig', formatFileSize(MAX_UPLOAD_SIZE, 2)));
        return answer.resolve('error').promise();
    }
    // The query value is decoded once by the form reader and once by the endpoint.
    var target = encodeURIComponent(entryPath(folder, file.name));
    request('GET', 'exist?file=' + target).done(function () {
        addErrorRow(file, t('exists'));
        answer.resolve('exist');
    }).fail(function (xhr) {
        if (xhr.status === 401) {
            answer.resolve('401');
            return;
        }
        if (resumableFits(file)) {
            sendResumable(file, folder);
        } else {
            sendUpload(file, folder);
        }
        answer.resolve('');
    });
    return answer.promise();
}

function showUploadDialog() {
    var $modal = uploadBox();
    if (!$modal.find('.modal-footer').length) {
        $('<div class="modal-footer"></div>').append(
            $('<button type="button" class="btn btn-default abort"></button>')
                .append('<span class="glyphicon glyphicon-remove" aria-hidden="true"></span> ')
                .append($('<span class="abort-text"></span>').text(t('cancel')))
        ).appendTo($modal.find('.modal-content'));
    }
    abortButtonText(uploadsRunning() ? t('cancel') : t('close'));
    $modal.modal('show');
}

// A box told to hide while it is still fading in would stay half shown: wait for it.
function hideUploadDialog() {
    var $modal = uploadBox();
    if ($modal.data('opening')) {
        $modal.one('shown.bs.modal', function () {
            $modal.modal('hide');
        });
        return;
    }
    $modal.modal('hide');
}

function clearUploadBox() {
    var $modal = uploadBox();
    $modal.find('.modal-footer').remove();
    $modal.find('.modal-body').empty();
    refreshUploadIndicator();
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
    if (!uploadsRunning()) {
        hideUploadDialog();
        return;
    }
    for (var i = 0; i < uploadRuns.length; i++) {
        uploadRuns[i].stopped = true;
    }
    stopResumables();
    var xhrs = uploading_xhrs;
    uploading_xhrs = [];
    for (var j = 0; j < xhrs.length; j++) {
        xhrs[j].cancelled = true;
        xhrs[j].abort();
    }
    uploadBox().find('.upload-row.uploading').removeClass('uploading').find('.progress-bar')
        .removeClass('progress-bar-striped active').addClass('progress-bar-danger')
        .css('width', '100%').text(t('uploadCancelled'));
    abortButtonText(t('close'));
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

function bindUploads() {
    var $input = $('#uploadInput');
    $input.on('change', function () {
        startUploadRun(this.files, function () {
            // Reset, so that choosing the same files again starts a new run.
            $input.val('');
        });
    });
    // The upload button is a label: Enter or Space on it opens the file chooser.
    $('#uploadBtn').on('keydown', function (e) {
        if (e.which === 13 || e.which === 32) {
            e.preventDefault();
            $input.trigger('click');
        }
    });
    $('#uploadsBtn').on('click', showUploadDialog);
    uploadBox().on('click', '.abort', onAbort).on('show.bs.modal', function () {
        $(this).data('opening', true);
    }).on('shown.bs.modal', function () {
        $(this).data('opening', false);
        refreshUploadIndicator();
    }).on('keydown', function (e) {
        // The box ignores clicks beside it, but Escape closes it like the other dialogs.
        if (e.which === 27) {
            hideUploadDialog();
        }
    }).on('hidden.bs.modal', function () {
        // Uploads under way, and files still to go, go on while the box is hidden.
        if (uploadsRunning()) {
            refreshUploadIndicator();
        } else {
            clearUploadBox();
        }
    });
    bindDropArea();
}
